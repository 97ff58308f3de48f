// The agent's status: the line in the top bar, the agent table, the live reading table, the
// serial-port notice and the banner shown while the agent does not answer.
import { $, as_text, fill_rows, set_class, set_hidden, set_text } from "./dom.js";
import { describe_key } from "./reading_catalog.js";
import { clock, duration, format_value, parse_timestamp } from "./units.js";

// What each backend samples, in the words of the status line; the settings keep the names.
const BACKENDS = { psutil: "Host metrics", serial: "Serial instrument" };
// Text values longer than this are cut in the live reading: a serial line may run to 64 KiB,
// which would make the table a page long and cost a layout of all of it every second.
const LONGEST_TEXT = 200;

function cut(text) {
  return text.length <= LONGEST_TEXT ? text
    : `${text.slice(0, LONGEST_TEXT)}… (${text.length.toLocaleString("en-US")} characters)`;
}

// The status line of a running agent: what it samples and where the readings go
// ("Host metrics → service voltmere"), and that nothing goes there without a key.
export function status_words(state) {
  const backend = as_text(state.backend);
  const source = BACKENDS[backend] ?? `Backend ${backend}`;
  const target = `${source} → service ${as_text(state.service)}`;
  return state.has_api_key ? target : `${target} (not sent: no API key)`;
}

export function show_status(state) {
  const status = $("status");
  set_class(status, "error", false);
  set_class(status, "starting", !state.running);
  set_text($("status-text"), state.running ? status_words(state) : "Starting…");
  set_text($("version"), typeof state.agent_version === "string" ? `v${state.agent_version}` : "");
}

export function show_agent(state) {
  const backend = as_text(state.backend);
  const when = parse_timestamp(state.timestamp);
  fill_rows($("agent"), [
    { key: "running", label: "Running", text: state.running ? "yes" : "no" },
    { key: "service", label: "Service", text: as_text(state.service) || "(none)" },
    { key: "backend", label: "Backend", text: BACKENDS[backend] ? `${backend} (${BACKENDS[backend].toLowerCase()})` : backend },
    { key: "agent_version", label: "Version", text: as_text(state.agent_version) },
    { key: "api_key_masked", label: "API key", text: as_text(state.api_key_masked) || "not set" },
    {
      key: "has_api_key", label: "Sends readings",
      text: state.has_api_key ? `yes, every ${duration(state.infer_interval)}` : "no: no usable API key",
    },
    { key: "api_url", label: "Service address", text: as_text(state.api_url) || "(default)" },
    { key: "config_path", label: "Settings file", text: as_text(state.config_path), class_name: "path" },
    { key: "log_path", label: "Log file", text: as_text(state.log_path), class_name: "path" },
    {
      key: "timestamp", label: "Last reading", title: as_text(state.timestamp),
      text: when === null ? "none yet" : clock(when),
    },
  ]);
}

// Every key of the reading, `keys` in its order (reading_keys), with its unit; text values as
// text. The keys in `listed_elsewhere` (the channel table's, which may be thousands) are left
// out.
export function show_reading(reading, keys, listed_elsewhere) {
  const rows = [];
  for (const key of keys) {
    if (listed_elsewhere.has(key)) {
      continue;
    }
    const value = reading[key];
    const { name, kind } = describe_key(key);
    rows.push({
      key, label: name, title: key,
      text: cut(format_value(kind, value)),
      class_name: key === "serial_error" ? "error-text" : typeof value === "number" ? "number" : "",
    });
  }
  fill_rows($("reading"), rows);
  set_hidden($("reading-empty"), keys.length > 0);
  const notice = $("reading-notice");
  const error = reading?.serial_error;
  set_hidden(notice, error === undefined);
  set_text(notice, error === undefined ? "" : `Serial port: ${as_text(error)}`);
}

// The banner and the status line while the agent does not answer. `failure` is the Error of the
// request (api.js); `last_answer` the time (seconds since the epoch, on this computer's clock) of
// the last answer, or null. An agent that refuses or drops the connection has stopped; one that
// takes it and never answers is hung, and may come back by itself. Either way the countdown to
// the next inference is hidden: nothing is counting down.
export function show_no_answer(failure, last_answer) {
  const since = last_answer === null ? "It has not answered since this page opened."
    : `Last answer at ${clock(last_answer)}; the values shown are from then.`;
  const stopped = failure.refused === true;
  $("banner-text").textContent = stopped
    ? `ZARVO Desktop has stopped: the agent does not answer (${failure.message}). Start it again from your ` +
      `applications menu or run zarvo-desktop; this page reconnects by itself. ${since}`
    : `The agent does not answer (${failure.message}). ${since} Trying again every second…`;
  $("banner").hidden = false;
  $("countdown").hidden = true;
  const status = $("status");
  status.classList.remove("starting");
  status.classList.add("error");
  $("status-text").textContent = stopped ? "ZARVO Desktop has stopped" : "The agent does not answer";
  document.body.classList.add("stale");
  document.body.classList.toggle("stopped", stopped);
}

export function show_answering() {
  set_hidden($("banner"), true);
  set_class(document.body, "stale", false);
  set_class(document.body, "stopped", false);
}
