// The inference card: the countdown to the next inference, the readings waiting for it, and
// the last inference (its time and the answer, or the error). InferenceLog knows the results the
// agent stored, by their stored times, and notices when the state hints at a new one.
import { $, as_text, element, fill_rows, set_hidden, set_text } from "./dom.js";
import { ago, clock, duration, plain } from "./units.js";
import { is_error } from "./verdict.js";

// Times of one stored result, as the range answer rounds them and /api/results gives them.
const SAME_TIME_S = 0.01;
// Answers of /api/results asked for after a hint before giving up on it.
const HINT_TRIES = 3;

export class InferenceLog {
  constructor() {
    this.last = null; // { time, result }: the newest stored result known
    this.m_text = undefined;
    this.m_buffer = 0;
    this.m_wanted = 0; // answers of /api/results still to ask for
  }

  // The newest time known: of the last result, or of the newest lane entry.
  set_newest_time(time) {
    if (Number.isFinite(time) && (this.last === null || time > this.last.time + SAME_TIME_S)) {
      this.last = { time, result: undefined };
    }
  }

  // Looks at one state answer; true while the stored results should be asked for: the last
  // inference changed, or the same answer came again (the buffer emptied), since the last look.
  wants_results(state) {
    const text = JSON.stringify(state.last_inference);
    const buffer = Number(state.buffer_size) || 0;
    const first = this.m_text === undefined;
    if (!first && (text !== this.m_text || buffer < this.m_buffer) && state.last_inference != null) {
      this.m_wanted = HINT_TRIES;
    }
    this.m_text = text;
    this.m_buffer = buffer;
    return this.m_wanted > 0;
  }

  get awaiting() {
    return this.m_wanted > 0;
  }

  // Takes the stored results (oldest first); returns those newer than the newest known.
  take(results) {
    this.m_wanted = Math.max(0, this.m_wanted - 1);
    const newest = this.last?.time ?? -Infinity;
    const fresh = results.filter((entry) => entry.time > newest + SAME_TIME_S);
    const own = results.find((entry) => this.last !== null && Math.abs(entry.time - this.last.time) <= SAME_TIME_S);
    if (own && this.last.result === undefined) {
      this.last = own;
    }
    if (fresh.length > 0) {
      this.last = fresh.at(-1);
      this.m_wanted = 0;
    }
    return fresh;
  }
}

let shown_answer;

function show_answer(value) {
  const target = $("inference");
  const text = JSON.stringify(value);
  if (text === shown_answer) {
    return;
  }
  shown_answer = text;
  target.replaceChildren();
  target.classList.toggle("failed", is_error(value));
  if (value === null || value === undefined) {
    target.append(element("p", "muted", "none yet"));
  } else if (is_error(value)) {
    const status = typeof value.error === "number" ? `Error ${value.error}` : `Error: ${as_text(value.error)}`;
    target.append(element("p", "error-title", status));
    if ("detail" in value) {
      target.append(element("pre", "error-detail", as_text(value.detail)));
    }
  } else if (typeof value === "object" && !Array.isArray(value)) {
    const table = element("table", "kv answer");
    table.append(document.createElement("tbody"));
    fill_rows(table, Object.entries(value).map(([key, member]) => ({
      key, label: key,
      text: typeof member === "number" ? plain(member, 4) : as_text(member),
      class_name: typeof member === "number" ? "number" : "",
    })));
    target.append(table);
  } else {
    target.append(element("pre", "answer-text", as_text(value)));
  }
}

// `last` is the newest stored result ({ time, result }) or null; `now` the current time, in seconds.
// After a restart the state has no last inference until the next one: the stored one stands in.
// `awaiting`: the state hints at a result not yet among the stored ones known. Returns the
// answer shown.
export function show_inference(state, last, now, awaiting = false) {
  const sending = Boolean(state.has_api_key);
  set_hidden($("countdown"), !sending);
  set_hidden($("not-sending"), sending);
  if (sending) {
    const left = Number(state.seconds_until_next) || 0;
    const interval = Number(state.infer_interval) || 0;
    set_text($("next-in"), duration(left));
    const progress = $("next-progress");
    progress.max = Math.max(1, interval);
    progress.value = Math.max(0, interval - left);
    const waiting = Number(state.buffer_size) || 0;
    set_text($("buffer"), `${waiting} ${waiting === 1 ? "reading" : "readings"} waiting`);
  }
  const live = state.last_inference !== null && state.last_inference !== undefined;
  const stored = last !== null && last.result !== undefined;
  const same = live && stored && JSON.stringify(last.result) === JSON.stringify(state.last_inference);
  const at = stored ? `at ${clock(last.time)} (${ago(last.time, now)})` : "";
  if (live && (same || !awaiting)) {
    set_text($("inference-time"), same ? at : "before this page opened");
    show_answer(state.last_inference);
    return state.last_inference;
  }
  // A new answer shows once its stored time is known, a moment later.
  set_text($("inference-time"), !stored ? "" : live ? at : `${at}, from before the restart`);
  show_answer(stored ? last.result : null);
  return stored ? last.result : null;
}
