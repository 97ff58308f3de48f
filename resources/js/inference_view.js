// The inference card: the countdown to the next inference, the readings waiting for it, and
// the last inference (its time and the answer, or the error). InferenceLog notices new
// inferences and keeps their times for the chart marks.
import { $, as_text, element, fill_rows, set_text } from "./dom.js";
import { ago, clock, duration, plain } from "./units.js";
import { is_error } from "./verdict.js";

// History and live answers can both report one inference, seconds apart.
const SAME_INFERENCE_S = 2;

export class InferenceLog {
  // `marks` is the array of inference times (seconds since the epoch) that the charts draw.
  constructor(marks) {
    this.marks = marks;
    this.last_time = null; // time of the inference in last_inference, when known
    this.m_text = undefined;
    this.m_buffer = 0;
  }

  // The inference times of the history, oldest first.
  add_history(times) {
    for (const time of times) {
      if (Number.isFinite(time)) {
        this.m_mark(time);
      }
    }
  }

  // Looks at one state answer received at `time`; returns true when it shows a new inference:
  // a changed last_inference, or the same answer again with the buffer emptied meanwhile.
  observe(state, time) {
    const text = JSON.stringify(state.last_inference);
    const buffer = Number(state.buffer_size) || 0;
    const first = this.m_text === undefined;
    const changed = text !== this.m_text || buffer < this.m_buffer;
    this.m_text = text;
    this.m_buffer = buffer;
    if (state.last_inference === null || state.last_inference === undefined) {
      this.last_time = null;
      return false;
    }
    if (first) {
      // Already there when the page opened: the history may know when it came.
      this.last_time = this.marks.length > 0 ? this.marks[this.marks.length - 1] : null;
      return false;
    }
    if (!changed) {
      return false;
    }
    this.last_time = time;
    this.m_mark(time);
    return true;
  }

  m_mark(time) {
    const last = this.marks[this.marks.length - 1];
    if (last === undefined || Math.abs(time - last) > SAME_INFERENCE_S) {
      this.marks.push(time);
      this.marks.sort((a, b) => a - b);
    }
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

// `last_time` is the time of the last inference or null; `now` the current time, in seconds.
export function show_inference(state, last_time, now) {
  const sending = Boolean(state.has_api_key);
  $("countdown").hidden = !sending;
  $("not-sending").hidden = sending;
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
  const value = state.last_inference;
  set_text($("inference-time"), value === null || value === undefined ? ""
    : last_time === null ? "before this page opened"
    : `at ${clock(last_time)} (${ago(last_time, now)})`);
  show_answer(value);
}
