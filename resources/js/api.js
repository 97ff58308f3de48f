// The requests the page makes to the agent, all by relative URL. Each function resolves to the
// decoded answer or rejects with an Error whose message says what went wrong, in words fit to
// show after "could not ...: ". The Error of an HTTP status carries it as `status`; that of a
// request that got no answer in time has `timed_out`; that of a connection refused or closed
// without an answer (nothing listens any more) has `refused`.
import { parse_agent_json } from "./agent_json.js";

// /api/state answers at once unless the agent is stopped or hung; a few seconds tells those apart.
export const STATE_TIMEOUT_MS = 4000;
const HISTORY_TIMEOUT_MS = 5000;
// A month of buckets is up to a megabyte, read from the disk.
const RANGE_TIMEOUT_MS = 15000;
// A save waits for the worker restart (up to 5 s) before the agent answers.
const SAVE_TIMEOUT_MS = 15000;
const CONTROL_TIMEOUT_MS = 8000;

// Sends one request; resolves to the answer's text.
async function request(url, timeout_ms, init = {}) {
  let answer;
  try {
    answer = await fetch(url, { cache: "no-store", ...init, signal: AbortSignal.timeout(timeout_ms) });
  } catch (failure) {
    if (failure?.name === "TimeoutError") {
      throw Object.assign(new Error(`no answer within ${timeout_ms / 1000} s`), { timed_out: true });
    }
    // The agent closed the connection without an answer, or nothing listens any more.
    throw Object.assign(new Error("the agent sent no answer"), { refused: true });
  }
  if (!answer.ok) {
    throw Object.assign(new Error(`HTTP status ${answer.status}`), { status: answer.status });
  }
  const text = await answer.text();
  if (text.trim() === "") {
    throw new Error("the agent sent an empty answer");
  }
  return text;
}

async function request_json(url, timeout_ms, init) {
  const text = await request(url, timeout_ms, init);
  try {
    return parse_agent_json(text);
  } catch {
    throw new Error("the answer is not JSON");
  }
}

// `body` is a value, or JSON text already written (the settings' number literals as typed).
function post(body) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  return { method: "POST", headers: { "Content-Type": "application/json" }, body: text };
}

// What the computer is doing now: cores, processes, interfaces, file systems, disks, sensors.
export function fetch_host() {
  return request_json("api/host", STATE_TIMEOUT_MS);
}

// Every interface's byte totals since boot, loopback marked: {interfaces: [...]}.
export function fetch_network() {
  return request_json("api/host/network", STATE_TIMEOUT_MS);
}

// The agent state record.
export function fetch_state() {
  return request_json("api/state", STATE_TIMEOUT_MS);
}

// What the page shows every second, in one request: { state, network, alerts, paused } as
// fetch_state, fetch_network, fetch_alerts and fetch_sampling give them (network null and paused
// undefined when the answer lacks them), and with `anomaly_range` (seconds) the device's verdicts
// over it as fetch_anomalies gives them, else null. An agent from before the route answers 404.
export async function fetch_live(anomaly_range = null) {
  const answer = anomaly_range === null ? await request_json("api/live", STATE_TIMEOUT_MS)
    : await request_json(`api/live?anomalies=${Math.round(anomaly_range)}`, HISTORY_TIMEOUT_MS);
  if (answer === null || typeof answer !== "object" || typeof answer.state !== "object" ||
      answer.state === null) {
    throw new Error("the answer has no state");
  }
  const paused = answer.sampling?.paused;
  return {
    state: answer.state,
    network: typeof answer.network === "object" ? answer.network : null,
    alerts: checked_alerts(answer.alerts),
    paused: typeof paused === "boolean" ? paused : undefined,
    anomalies: anomaly_range === null ? null : answer.anomalies ?? { enabled: false },
  };
}

// Arrays of the history answer's `name` members, of the same length as `timestamps`; null when
// the answer has none.
function same_length(history, name, timestamps) {
  const values = history?.[name];
  return Array.isArray(values) && values.length === timestamps.length ? values : null;
}

// Only the results with a number for a time, oldest first.
function checked_results(results) {
  return (Array.isArray(results) ? results : [])
    .filter((entry) => entry !== null && typeof entry === "object" && Number.isFinite(Number(entry.time)))
    .map((entry) => ({ time: Number(entry.time), result: entry.result }));
}

// The readings of the last `range` seconds, or without `range` the minutes in memory:
// { timestamps, readings, readings_min, readings_max, inferences, results, step }, each checked
// (timestamps and readings of the same length; the bucket bounds null unless the points are
// buckets; results as { time, result }).
export async function fetch_history(range = null) {
  const history = range === null ? await request_json("api/history", HISTORY_TIMEOUT_MS)
    : await request_json(`api/history?range=${Math.round(range)}`, RANGE_TIMEOUT_MS);
  const { timestamps, readings, inferences } = history ?? {};
  if (!Array.isArray(timestamps) || same_length(history, "readings", timestamps) === null) {
    throw new Error("the answer has no timestamps and readings of one length");
  }
  const readings_min = same_length(history, "readings_min", timestamps);
  const readings_max = same_length(history, "readings_max", timestamps);
  const banded = readings_min !== null && readings_max !== null;
  return {
    timestamps, readings,
    readings_min: banded ? readings_min : null,
    readings_max: banded ? readings_max : null,
    inferences: Array.isArray(inferences) ? inferences : [],
    results: checked_results(history.results),
    lane: lane_entries(history.lane),
    step: Number(history.step) || 1,
    // Why the agent's history is not being saved, or null while it is (or when it does not say).
    not_saving: history.saving === false ? String(history.saving_error ?? "no reason given") : null,
  };
}

// The agent's letters for the verdicts of the range answer's "lane" (README, "History").
const LANE_KINDS = { n: "normal", a: "attention", e: "error", o: "other", u: "other" };
const COUNT_KINDS = ["normal", "attention", "error", "other", "other"];

// The "lane" of a range answer as entries oldest first: { time, kind, numbers } for each result,
// or { time, span, counts: { normal, attention, error, other }, numbers } for each bucket of
// `span` seconds; `numbers` holds the answers' numeric members (a bucket's means). null when the
// answer has no lane (an agent from before it).
export function lane_entries(lane) {
  if (lane === null || typeof lane !== "object" || !Array.isArray(lane.times)) {
    return null;
  }
  const numbers = lane.numbers !== null && typeof lane.numbers === "object" ? Object.entries(lane.numbers) : [];
  const numbers_at = (i) => Object.fromEntries(numbers
    .filter(([, values]) => Array.isArray(values) && Number.isFinite(values[i]))
    .map(([name, values]) => [name, values[i]]));
  const span = Number(lane.bucket) || 0;
  const entries = [];
  lane.times.forEach((time, i) => {
    if (!Number.isFinite(time)) {
      return;
    }
    if (span > 0) {
      const counts = { normal: 0, attention: 0, error: 0, other: 0 };
      const row = Array.isArray(lane.counts?.[i]) ? lane.counts[i] : [];
      COUNT_KINDS.forEach((kind, k) => { counts[kind] += Number(row[k]) || 0; });
      entries.push({ time, span, counts, numbers: numbers_at(i) });
    } else {
      const letter = typeof lane.verdicts === "string" ? lane.verdicts[i] : undefined;
      entries.push({ time, kind: LANE_KINDS[letter] ?? "other", numbers: numbers_at(i) });
    }
  });
  return entries;
}

// The last inference results, kept across restarts: [{ time, result }], oldest first.
export async function fetch_results() {
  return checked_results((await request_json("api/results", HISTORY_TIMEOUT_MS))?.results);
}

// The top processes kept with an alert: { by_cpu, by_memory }, each a list of
// { pid, name, cpu_percent, rss_bytes }; empty lists when the alert has none.
function checked_processes(processes) {
  const list = (entries) => (Array.isArray(entries) ? entries : [])
    .filter((entry) => entry !== null && typeof entry === "object")
    .map(({ pid, name, cpu_percent, rss_bytes }) => ({ pid, name: String(name ?? ""), cpu_percent, rss_bytes }));
  return { by_cpu: list(processes?.by_cpu), by_memory: list(processes?.by_memory) };
}

// The alerts that fired lately: [{ time, rule, value, processes }], oldest first; [] from an
// agent that keeps none (404).
export async function fetch_alerts() {
  let answer;
  try {
    answer = await request_json("api/alerts", HISTORY_TIMEOUT_MS);
  } catch (failure) {
    if (failure.status === 404) {
      return [];
    }
    throw failure;
  }
  return checked_alerts(answer);
}

// The alerts of an /api/alerts answer, checked as fetch_alerts gives them.
function checked_alerts(answer) {
  return (Array.isArray(answer?.alerts) ? answer.alerts : [])
    .filter((alert) => alert !== null && typeof alert === "object" && Number.isFinite(Number(alert.time)))
    .map((alert) => ({
      time: Number(alert.time), rule: String(alert.rule ?? ""), value: String(alert.value ?? ""),
      processes: checked_processes(alert.processes),
    }));
}

// The device's own verdicts over the last `range` seconds: { enabled, threshold, timestamps,
// scores, flagged, learning, step }; { enabled: false } from an agent without the route (404).
export async function fetch_anomalies(range) {
  try {
    return await request_json(`api/anomalies?range=${Math.round(range)}`, RANGE_TIMEOUT_MS);
  } catch (failure) {
    if (failure.status === 404) {
      return { enabled: false };
    }
    throw failure;
  }
}

// The address of the CSV download of `window`: { range } for the last `range` seconds, or
// { from, to } for the whole seconds from `from` up to `to` (Unix time, `to` not included); in
// the spreadsheet form with `sheet`. The serial channels are headed by their names where the
// settings name them.
export function history_csv_url(window, sheet = false) {
  const form = sheet ? "&form=sheet" : "";
  if (window.from !== undefined) {
    return `api/history.csv?from=${window.from}&to=${window.to}${form}&names=1`;
  }
  return `api/history.csv?range=${Math.round(window.range)}${form}&names=1`;
}

// Saves the API key and the service; the agent restarts its worker before it answers.
// Resolves to {"ok": true, "service", "restarted"} or {"ok": false, "error"}.
export function save_config(api_key, service) {
  return request_json("api/config", SAVE_TIMEOUT_MS, post({ api_key, service }));
}

// Resolves to {"ok": true, "enabled"}.
export function set_startup(enabled) {
  return request_json("api/startup", CONTROL_TIMEOUT_MS, post({ enabled }));
}

// Resolves to {"ok": true}.
export function open_logs() {
  return request_json("api/open-logs", CONTROL_TIMEOUT_MS);
}

// Every setting with its value and default, the masked key, the alert rules and whether start
// at login is on: {"settings": {KEY: {"value", "default"}}, "api_key_masked", "api_key_set",
// "alerts": [{"key", "rule", "error"}], "start_at_login"}.
export async function fetch_settings() {
  const answer = await request_json("api/settings", CONTROL_TIMEOUT_MS);
  if (answer === null || typeof answer !== "object" || typeof answer.settings !== "object" ||
      answer.settings === null) {
    throw new Error("the answer has no settings");
  }
  return answer;
}

// Changes the settings that `body` (JSON text of an object) names; the agent restarts its
// worker before it answers. Resolves to {"ok": true, "settings": <fetch_settings' answer>} or
// {"ok": false, "errors": {KEY: reason}}.
export function save_settings(body) {
  return request_json("api/settings", SAVE_TIMEOUT_MS, post(body));
}

// Resolves to {"ports": [{"path", "device", "description", "present"}], "configured"}.
export function fetch_serial_ports() {
  return request_json("api/serial-ports", CONTROL_TIMEOUT_MS);
}

// Evaluates an alert rule now: {"ok": false, "error"} or {"ok": true, "holds", "value"}.
export function test_alert_rule(rule) {
  return request_json("api/alerts/test", CONTROL_TIMEOUT_MS, post({ rule }));
}

// Whether sampling is paused (by the page or the status icon): resolves to {"paused"}.
export function fetch_sampling() {
  return request_json("api/sampling", CONTROL_TIMEOUT_MS);
}

// Pauses (true) or resumes sampling; resolves to {"ok": true, "paused"}.
export function set_sampling_paused(paused) {
  return request_json("api/pause", CONTROL_TIMEOUT_MS, post({ paused }));
}

// Stops the program in order; resolves to {"ok": true} once the stop has begun.
export function quit_program() {
  return request_json("api/quit", CONTROL_TIMEOUT_MS, post({}));
}
