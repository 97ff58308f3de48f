// What the keys of a reading mean: their labels and units, the rates the page derives from the
// network counters, and which keys share a chart. The keys depend on the collector: the host
// collector gives cpu_percent, mem_*, disk_*, net_bytes_*, temp_<group>_<n> and battery_*; the
// serial collector gives raw, ch<n> (numbers), ch<n>_raw (text) and serial_error; the
// serial_channels setting may name the channels, with units.

// Counter key -> key of the rate derived from it, in bytes per second.
export const RATES = new Map([
  ["net_bytes_sent", "net_sent_rate"],
  ["net_bytes_recv", "net_recv_rate"],
]);

// The network rates without the loopback share: total rate, loopback rate -> the difference.
// The reading's counters sum every interface, loopback too; while live the page measures the
// loopback rates beside each reading (loopback.js), so that the Network chart can show what
// leaves the computer.
export const WITHOUT_LOOPBACK = [
  ["net_sent_rate", "lo_sent_rate", "wire_sent_rate"],
  ["net_recv_rate", "lo_recv_rate", "wire_recv_rate"],
];

// label: the name within its chart; name: the name on its own (the reading table).
const KNOWN = new Map([
  ["cpu_percent", { label: "Processor", kind: "percent" }],
  ["mem_percent", { label: "Memory", kind: "percent" }],
  ["mem_used_mb", { label: "Used", name: "Memory used", kind: "megabytes" }],
  ["disk_percent", { label: "Disk use", kind: "percent" }],
  ["net_bytes_sent", { label: "Sent since boot", kind: "bytes" }],
  ["net_bytes_recv", { label: "Received since boot", kind: "bytes" }],
  ["net_sent_rate", { label: "Sent", name: "Network sent", kind: "bytes_per_second" }],
  ["net_recv_rate", { label: "Received", name: "Network received", kind: "bytes_per_second" }],
  ["wire_sent_rate", { label: "Sent", name: "Network sent without loopback", kind: "bytes_per_second" }],
  ["wire_recv_rate", { label: "Received", name: "Network received without loopback", kind: "bytes_per_second" }],
  ["disk_read_ms", { label: "Read", name: "Disk read latency", kind: "milliseconds" }],
  ["disk_write_ms", { label: "Write", name: "Disk write latency", kind: "milliseconds" }],
  ["battery_percent", { label: "Battery", kind: "percent" }],
  ["battery_plugged", { label: "Plugged in", kind: "yes_no" }],
  ["battery_secs_left", { label: "Time left", name: "Battery time left", kind: "duration" }],
  ["raw", { label: "Line", kind: "text" }],
  ["serial_error", { label: "Serial port error", kind: "text" }],
]);

const TEMPERATURE = /^temp_(.+)_(\d+)$/;
const CHANNEL = /^ch(\d+)$/;
const CHANNEL_TEXT = /^ch(\d+)_raw$/;
const ANY_CHANNEL = /^ch(\d+)(?:_raw)?$/;

// The names and units the serial_channels setting gives the channels (the "channels" of
// GET /api/settings): key ("ch0") -> { name, unit }. The readings keep their keys.
let channel_names = new Map();

// Takes the named channels, [{ key, name, unit }, ...]; true when they differ from the ones
// before.
export function set_channel_names(channels) {
  const named = new Map();
  for (const channel of Array.isArray(channels) ? channels : []) {
    if (CHANNEL.test(channel?.key) && typeof channel.name === "string" && channel.name !== "") {
      named.set(channel.key, { name: channel.name, unit: typeof channel.unit === "string" ? channel.unit : "" });
    }
  }
  const changed = JSON.stringify([...named]) !== JSON.stringify([...channel_names]);
  channel_names = named;
  return changed;
}

// The key of the channel named `name` ("temperature" -> "ch0"), or null.
export function channel_key_of(name) {
  for (const [key, channel] of channel_names) {
    if (channel.name === name) {
      return key;
    }
  }
  return null;
}

// The name the settings give the channel of `key` (ch<n> or ch<n>_raw), or null.
export function channel_name(key) {
  const found = ANY_CHANNEL.exec(key);
  return found ? channel_names.get(`ch${found[1]}`)?.name ?? null : null;
}

// "temperature (°C)", or the name alone without a unit.
function titled(channel) {
  return channel.unit ? `${channel.name} (${channel.unit})` : channel.name;
}

// { label, name, kind, unit } of any key (unit: what follows a number of a kind without a
// unit of its own); unknown keys are named by themselves.
export function describe_key(key) {
  const known = KNOWN.get(key);
  if (known) {
    return { name: known.label, ...known };
  }
  let found = TEMPERATURE.exec(key);
  if (found) {
    const sensor = Number(found[2]) + 1;
    return { label: `Sensor ${sensor}`, name: `Temperature ${found[1]} ${sensor}`, kind: "celsius" };
  }
  found = CHANNEL.exec(key);
  if (found) {
    const named = channel_names.get(key);
    return named ? { label: named.name, name: named.name, title: titled(named), kind: "plain", unit: named.unit }
      : { label: `Channel ${found[1]}`, name: `Channel ${found[1]}`, title: `Channel ${found[1]}`, kind: "plain" };
  }
  found = CHANNEL_TEXT.exec(key);
  if (found) {
    const text = `${channel_names.get(`ch${found[1]}`)?.name ?? `Channel ${found[1]}`} (text)`;
    return { label: text, name: text, kind: "text" };
  }
  return { label: key, name: key, kind: "plain" };
}

// The number of a numeric channel's key ("ch12" -> 12); null for any other key.
export function channel_number(key) {
  const found = CHANNEL.exec(key);
  return found ? Number(found[1]) : null;
}

// The keys of a reading, sorted out in one pass (a reading may have ten thousand keys, every
// second): `keys`, all of them in the reading's order; `others`, those that are no serial
// channel; `channels`, the ch<n> and ch<n>_raw keys in the order of their numbers; and
// `chartable`, the numbers of the channels whose value is a finite number.
export function reading_keys(reading) {
  const keys = [];
  const others = [];
  const channels = [];
  const chartable = [];
  for (const key in reading ?? {}) {
    keys.push(key);
    const channel = ANY_CHANNEL.exec(key);
    if (!channel) {
      others.push(key);
      continue;
    }
    const number = Number(channel[1]);
    channels.push([number, key]);
    if (typeof reading[key] === "number" && Number.isFinite(reading[key])) {
      chartable.push(number);
    }
  }
  return { keys, others, channels: channels.sort((a, b) => a[0] - b[0]).map(([, key]) => key), chartable };
}

// A chart: id, title, unit kind, its series (keys with labels), and optionally a fixed value
// range, keys shown beside its headline without being drawn, the palette (the numbers of the
// theme's series colours, --series-1 to --series-4, that its series take in turn) and the unit
// written after its numbers (a named serial channel's).
function chart(id, title, kind, keys, extra = {}) {
  return { id, title, kind, series: keys.map((key) => ({ key, label: describe_key(key).label })), ...extra };
}

const PERCENT = [0, 100];

// The charts for the keys that have data, in display order: processor, memory, disk use,
// network, disk latency, temperatures by group, battery, then serial channels by number.
// `keys` is any iterable of series keys (reading keys plus the derived rates). The Network
// chart leaves loopback out where the keys allow it, unless `with_loopback`.
export function chart_groups(keys, { with_loopback = false } = {}) {
  const present = new Set(keys);
  const groups = [];
  const add_if = (id, title, kind, candidates, extra) => {
    const found = candidates.filter((key) => present.has(key));
    if (found.length > 0) {
      groups.push(chart(id, title, kind, found, extra));
    }
  };
  add_if("cpu", "Processor", "percent", ["cpu_percent"], { range: PERCENT, palette: [1] });
  add_if("memory", "Memory", "percent", ["mem_percent"], { range: PERCENT, details: ["mem_used_mb"], palette: [3] });
  add_if("disk", "Disk use", "percent", ["disk_percent"], { range: PERCENT, palette: [4] });
  if (!with_loopback && present.has("wire_sent_rate") && present.has("wire_recv_rate")) {
    add_if("network", "Network", "bytes_per_second", ["wire_sent_rate", "wire_recv_rate"], { palette: [1, 2] });
  } else {
    add_if("network", "Network (loopback included)", "bytes_per_second", ["net_sent_rate", "net_recv_rate"], { palette: [1, 2] });
  }
  add_if("latency", "Disk latency", "milliseconds", ["disk_read_ms", "disk_write_ms"], { palette: [3, 2] });

  const temperatures = new Map();
  const channels = [];
  for (const key of present) {
    const temperature = TEMPERATURE.exec(key);
    if (temperature) {
      const group = temperatures.get(temperature[1]) ?? [];
      group.push([Number(temperature[2]), key]);
      temperatures.set(temperature[1], group);
    }
    const channel = CHANNEL.exec(key);
    if (channel) {
      channels.push([Number(channel[1]), key]);
    }
  }
  for (const name of [...temperatures.keys()].sort()) {
    const sensors = temperatures.get(name).sort((a, b) => a[0] - b[0]).map(([, key]) => key);
    groups.push(chart(`temp-${name}`, `Temperature · ${name}`, "celsius", sensors, { palette: [2, 1, 3] }));
  }
  add_if("battery", "Battery", "percent", ["battery_percent"], {
    range: PERCENT, details: ["battery_plugged", "battery_secs_left"], palette: [4],
  });
  for (const [index, key] of channels.sort((a, b) => a[0] - b[0])) {
    const { title, unit } = describe_key(key);
    groups.push(chart(`ch${index}`, title, "plain", [key], { palette: [(index % 4) + 1], unit }));
  }
  return groups;
}

// The charts of the numeric members of the inference answers, one per member, by name, for the
// first ANSWER_CHARTS names: an answer of many numbers would otherwise push the readings' charts
// off the page. Their keys are the members' names, in a store of their own.
const ANSWER_CHARTS = 6;
export function answer_groups(keys) {
  return [...keys].sort().slice(0, ANSWER_CHARTS).map((key, index) => ({
    id: `answer-${key}`, title: `Answer · ${key}`, kind: "plain", answer: true,
    series: [{ key, label: key }], palette: [(index % 4) + 1],
  }));
}
