// Text forms of numbers with their units, and of times. Pure functions of their arguments
// (times are shown in the computer's time zone).

const KIB = 1024;
// From this magnitude on numbers show in exponent form: "1,000,000,000" is about as wide as a
// value may be and still fit the narrowest card.
const LARGE = 1e9;
// Decimals of the mantissa in exponent form, trailing zeros dropped: "1.235e12".
const MANTISSA_DIGITS = 3;

// NaN and the infinities, which a serial instrument can send, as words.
function non_finite(value) {
  if (Number.isNaN(value)) {
    return "NaN";
  }
  return value > 0 ? "∞" : "−∞";
}

// Making a number format costs a hundred times more than using one: they are kept.
const decimal_formats = new Map();

function decimal_format(digits, fixed) {
  const key = `${digits}:${fixed}`;
  let format = decimal_formats.get(key);
  if (!format) {
    format = new Intl.NumberFormat("en-US", {
      minimumFractionDigits: fixed ? digits : 0,
      maximumFractionDigits: digits,
    });
    decimal_formats.set(key, format);
  }
  return format;
}

function exponent_form(value) {
  const [mantissa, exponent] = value.toExponential(MANTISSA_DIGITS).split("e");
  return `${mantissa.replace(/\.?0+$/, "")}e${Number(exponent)}`;
}

// The text of a number, for every unit below: `digits` decimals with thousands separators,
// all of them shown when `fixed`, else with trailing zeros dropped. Magnitudes from LARGE on,
// and when not `fixed` numbers too small to show in `digits` decimals, are in exponent form
// ("1e308", "1.5e-12"), so that no value runs wider than the card that shows it.
export function number_text(value, digits, { fixed = false } = {}) {
  if (!Number.isFinite(value)) {
    return non_finite(value);
  }
  const magnitude = Math.abs(value);
  if (magnitude >= LARGE || (!fixed && magnitude > 0 && magnitude < 0.5 * 10 ** -digits)) {
    return exponent_form(value);
  }
  return decimal_format(digits, fixed).format(value);
}

function fixed(value, digits) {
  return number_text(value, digits, { fixed: true });
}

// A number without unit: at most `digits` decimals, trailing zeros dropped.
export function plain(value, digits = 3) {
  return number_text(value, digits);
}

export function percent(value) {
  return Number.isFinite(value) ? `${fixed(value, 1)} %` : non_finite(value);
}

export function celsius(value) {
  return Number.isFinite(value) ? `${fixed(value, 1)} °C` : non_finite(value);
}

export function milliseconds(value) {
  if (!Number.isFinite(value)) {
    return non_finite(value);
  }
  return `${fixed(value, Math.abs(value) < 10 ? 2 : Math.abs(value) < 100 ? 1 : 0)} ms`;
}

// Scales by 1024 through the prefixes, keeping three significant digits or so.
function scaled(value, units) {
  if (!Number.isFinite(value)) {
    return non_finite(value);
  }
  let index = 0;
  let scaled_value = value;
  while (Math.abs(scaled_value) >= KIB && index < units.length - 1) {
    scaled_value /= KIB;
    index++;
  }
  const magnitude = Math.abs(scaled_value);
  const digits = index === 0 ? 0 : magnitude < 10 ? 2 : magnitude < 100 ? 1 : 0;
  return `${fixed(scaled_value, digits)} ${units[index]}`;
}

export function bytes(value) {
  return scaled(value, ["B", "KB", "MB", "GB", "TB", "PB"]);
}

export function bytes_per_second(value) {
  return scaled(value, ["B/s", "KB/s", "MB/s", "GB/s", "TB/s"]);
}

export function megabytes(value) {
  return scaled(value, ["MB", "GB", "TB", "PB"]);
}

// A length of time in whole seconds: "45 s", "4:05" (minutes and seconds), "2 h 05 min".
export function duration(seconds) {
  if (!Number.isFinite(seconds)) {
    return non_finite(seconds);
  }
  const total = Math.max(0, Math.round(seconds));
  if (total < 60) {
    return `${total} s`;
  }
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  if (hours > 0) {
    return `${number_text(hours, 0)} h ${String(minutes).padStart(2, "0")} min`;
  }
  return `${minutes}:${String(total % 60).padStart(2, "0")}`;
}

// The formatter of each unit kind; "text" and unknown kinds show the value as it is.
const BY_KIND = {
  percent,
  celsius,
  milliseconds,
  bytes,
  bytes_per_second,
  megabytes,
  duration,
  plain,
  yes_no: (value) => (value ? "yes" : "no"),
};

// Shows any value of a reading: numbers by their kind, with `unit` after the finite ones (a
// named serial channel's), everything else as text.
export function format_value(kind, value, unit = "") {
  if (typeof value === "number") {
    const text = (BY_KIND[kind] ?? plain)(value);
    return unit && Number.isFinite(value) ? `${text} ${unit}` : text;
  }
  if (typeof value === "string") {
    return value;
  }
  return JSON.stringify(value);
}

// Seconds since the Unix epoch as a local clock time, "14:03:27".
const CLOCK = new Intl.DateTimeFormat("en-GB", {
  hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit",
});

export function clock(seconds) {
  return CLOCK.format(new Date(seconds * 1000));
}

const DAY_AND_CLOCK = new Intl.DateTimeFormat("en-GB", {
  hour12: false, month: "short", day: "numeric", hour: "2-digit", minute: "2-digit",
});

// A moment as a range of `range_s` seconds needs it told: the clock, with the day beyond a day.
export function moment(seconds, range_s) {
  return range_s > 86400 ? DAY_AND_CLOCK.format(new Date(seconds * 1000)) : clock(seconds);
}

// How long ago `then` was, seen from `now` (both in seconds): "just now", "42 s ago", ...
export function ago(then, now) {
  const seconds = Math.max(0, now - then);
  if (seconds < 5) {
    return "just now";
  }
  if (seconds < 60) {
    return `${Math.floor(seconds)} s ago`;
  }
  if (seconds < 3600) {
    return `${Math.floor(seconds / 60)} min ago`;
  }
  return `${Math.floor(seconds / 3600)} h ${Math.floor((seconds % 3600) / 60)} min ago`;
}

// The agent's UTC time stamp ("2024-05-01T12:34:56.789012+00:00") in seconds since the epoch,
// with the microseconds kept; null for empty or unreadable text.
export function parse_timestamp(text) {
  if (typeof text !== "string") {
    return null;
  }
  const found = /^(.*T\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:?\d\d)$/.exec(text);
  if (!found) {
    return null;
  }
  const whole = Date.parse(found[1] + found[3]);
  if (Number.isNaN(whole)) {
    return null;
  }
  return whole / 1000 + (found[2] ? Number(`0.${found[2]}`) : 0);
}
