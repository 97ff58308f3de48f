// What the settings form shows of each key the agent reads, and how a field's text goes back
// to the agent. No DOM here, so that the rules can be tested without a browser.
//
// Every check of a value is the agent's: the page sends what was typed (a number as the number
// literal typed, so that 9600.0 reaches the agent as 9600.0) and shows the agent's reasons.

// kind: "text", "choice" (of `choices`, [value, label] pairs), "number" (real), "whole" or
// "secret" (shown empty, with its masked form in the hint; sent only when something is typed;
// `removal` says what a Remove of the saved one leads to).
export const SETTING_FIELDS = [
  { key: "api_url", label: "Service address", kind: "text",
    hint: "The inference service's base address, http:// or https://." },
  { key: "backend", label: "Readings from", kind: "choice",
    choices: [["psutil", "This computer (host metrics)"], ["serial", "An instrument on a serial line"]] },
  { key: "sample_without_key", label: "Without an API key", kind: "choice",
    choices: [["false", "Read this computer once a second"], ["true", "Read the backend above at the sample rate"]],
    hint: "With no usable key nothing is sent; the readings are shown, kept and checked here." },
  { key: "sample_hz", label: "Sample rate", unit: "Hz", kind: "number", hint: "Readings a second, above 0." },
  { key: "infer_interval", label: "Inference every", unit: "seconds", kind: "whole", hint: "At least 1." },
  { key: "serial_port", label: "Serial port", kind: "port",
    hint: "Pick a port found on this computer or type its path." },
  { key: "serial_baud", label: "Line speed", unit: "baud", kind: "whole" },
  { key: "serial_timeout", label: "Read time-out", unit: "seconds", kind: "number" },
  { key: "serial_read_cmd", label: "Read command", kind: "text",
    hint: "Sent to the instrument before each read; empty: none." },
  { key: "dashboard_port", label: "Dashboard port", kind: "whole",
    hint: "0 picks a free port at every start. Takes effect at the next start." },
  { key: "history_days", label: "History on disk", unit: "days", kind: "whole",
    hint: "0 keeps no history on disk, only the last 15 minutes. Takes effect at the next start." },
  { key: "metrics_users", label: "Metrics readers", kind: "text",
    hint: "Other local users, by name and separated by commas, who may read /metrics and nothing else. Takes effect at the next start." },
  { key: "local_detection", label: "Unusual readings", kind: "choice",
    choices: [["true", "Found on this computer"], ["false", "Not looked for"]],
    hint: "Every reading is scored for how unusual it is, here, without a service." },
  { key: "anomaly_threshold", label: "Flag from score", kind: "number",
    hint: "Above 0, at most 1: a reading whose anomaly score reaches it is flagged." },
  { key: "remote_write_url", label: "Send metrics to", kind: "text",
    hint: "A central Prometheus's remote write address (http://HOST:9090/api/v1/write); empty: nothing is sent. Takes effect at the next start." },
  { key: "remote_write_interval", label: "Send every", unit: "seconds", kind: "whole",
    hint: "From 1 to 3600. Takes effect at the next start." },
  { key: "remote_write_labels", label: "Labels sent", kind: "text",
    hint: "Added to every series, as name=value pairs separated by commas: desktop=lab-07, room=b2. Takes effect at the next start." },
  { key: "remote_write_token", label: "Receiver's token", kind: "secret",
    hint: "Sent as a bearer token; enter a new one to replace the saved one. Takes effect at the next start.",
    removal: "Remote write then sends no token, from the next start." },
  { key: "remote_write_backfill_hours", label: "After an outage, send up to", unit: "hours", kind: "whole",
    hint: "The readings the receiver missed, from the history on disk; 0 sends none. Takes effect at the next start." },
  { key: "close_to_tray", label: "Closing the window", kind: "choice",
    choices: [["false", "Ends the program"], ["true", "Hides it; the status icon shows it again"]],
    hint: "Only while the desktop shows the status icon. Takes effect at the next start." },
  { key: "start_hidden", label: "At the start", kind: "choice",
    choices: [["false", "Show the dashboard"], ["true", "Stay in the tray"]],
    hint: "Only while the desktop shows the status icon. Takes effect at the next start." },
];

// Keys the agent reports that this form leaves to another control: the service is saved
// together with the API key.
export const EDITED_ELSEWHERE = new Set(["service"]);

// The fields for the keys of a GET /api/settings answer: the known ones in their order, then
// any key this page does not know yet, as text.
export function fields_for(settings) {
  const keys = Object.keys(settings ?? {}).filter((key) => !EDITED_ELSEWHERE.has(key));
  const known = SETTING_FIELDS.filter((field) => keys.includes(field.key));
  const unknown = keys.filter((key) => !SETTING_FIELDS.some((field) => field.key === key))
    .map((key) => ({ key, label: key, kind: "text" }));
  return [...known, ...unknown];
}

// A setting's value as the text of its field: nothing for null, numbers as JavaScript writes
// them, text as it is, anything else as JSON.
export function value_text(value) {
  if (value === null || value === undefined) {
    return "";
  }
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : JSON.stringify(value);
}

// The default, as the form shows it beside the field.
export function default_text(field, value) {
  if (value === null || value === undefined) {
    return "No default";
  }
  if (field.kind === "choice") {
    // Choices are texts; a truth value's are "true" and "false".
    const choice = field.choices.find(([name]) => name === value_text(value));
    return `Default: ${choice ? choice[1] : value_text(value)}`;
  }
  const text = value_text(value);
  if (text === "") {
    return "Default: empty";
  }
  return `Default: ${text}${field.unit ? ` ${field.unit}` : ""}`;
}

const JSON_NUMBER = /^-?(0|[1-9]\d*)(\.\d+)?([eE][-+]?\d+)?$/;
// Decimal numbers that JSON writes otherwise: "+5", "05", ".5", "5.".
const DECIMAL_NUMBER = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;

// The JSON text that sends `text` typed in `field`: for a number field a number literal (as
// typed when it is one, else the number it reads as) or, left empty, null, which removes the
// key so that its default applies; else JSON text, which the agent then refuses with its own
// reason when the key wants a number.
export function setting_json(field, text) {
  if (field.kind === "number" || field.kind === "whole") {
    const trimmed = text.trim();
    if (trimmed === "") {
      return "null";
    }
    if (JSON_NUMBER.test(trimmed)) {
      return trimmed;
    }
    if (DECIMAL_NUMBER.test(trimmed) && Number.isFinite(Number(trimmed))) {
      return String(Number(trimmed));
    }
  }
  return JSON.stringify(text);
}

// The body of a POST /api/settings that changes the keys whose text differs from what the
// form was filled with: `shown` and `typed` map keys to texts. Null when nothing changed.
export function changed_settings_body(fields, shown, typed) {
  const members = fields
    .filter(({ key }) => typed[key] !== undefined && typed[key] !== shown[key])
    .map((field) => `${JSON.stringify(field.key)}: ${setting_json(field, typed[field.key])}`);
  return members.length === 0 ? null : `{${members.join(", ")}}`;
}
