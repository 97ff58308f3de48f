// The requests the page makes to the agent, all by relative URL. Each function resolves to the
// decoded answer or rejects with an Error whose message says what went wrong, in words fit to
// show after "could not ...: ".
import { parse_agent_json } from "./agent_json.js";

// /api/state answers at once unless the agent is stopped or hung; a few seconds tells those apart.
export const STATE_TIMEOUT_MS = 4000;
const HISTORY_TIMEOUT_MS = 5000;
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
      throw new Error(`no answer within ${timeout_ms / 1000} s`);
    }
    // The agent closed the connection without an answer, or nothing listens any more.
    throw new Error("the agent sent no answer");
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

// The agent state record.
export function fetch_state() {
  return request_json("api/state", STATE_TIMEOUT_MS);
}

// The last minutes of readings: { timestamps, readings, inferences }, each checked to be an
// array (timestamps and readings of the same length).
export async function fetch_history() {
  const history = await request_json("api/history", HISTORY_TIMEOUT_MS);
  const { timestamps, readings, inferences } = history ?? {};
  if (!Array.isArray(timestamps) || !Array.isArray(readings) || timestamps.length !== readings.length) {
    throw new Error("the answer has no timestamps and readings of one length");
  }
  return { timestamps, readings, inferences: Array.isArray(inferences) ? inferences : [] };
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
