// The recent inference results, newest first: time, verdict and the answer's main members, an
// error in red. A click on one moves the charts to that moment. Also the badge of the current
// result in the inference card.
import { $, element, set_hidden, set_text } from "./dom.js";
import { clock } from "./units.js";
import { VERDICT_NAMES, main_members, verdict } from "./verdict.js";

export const LISTED_RESULTS = 20;

// The time as the list shows it: the clock, with the date before it when not today.
function when(time) {
  const date = new Date(time * 1000);
  const today = new Date().toDateString() === date.toDateString();
  return today ? clock(time) : `${date.toLocaleDateString(undefined, { month: "short", day: "numeric" })} ${clock(time)}`;
}

function summary(result) {
  return main_members(result).map(([key, text]) => `${key}: ${text}`).join(" · ");
}

export class ResultList {
  // `on_pick(time)` is called when a result is clicked.
  constructor(on_pick) {
    this.results = []; // { time, result }, oldest first, at most LISTED_RESULTS
    this.m_on_pick = on_pick;
    this.m_shown = "";
  }

  set(results) {
    this.results = results.slice(-LISTED_RESULTS);
    this.m_show();
  }

  add(time, result) {
    const last = this.results[this.results.length - 1];
    if (last && Math.abs(last.time - time) < 2 && JSON.stringify(last.result) === JSON.stringify(result)) {
      return; // the same result, from the list and from the state
    }
    this.results.push({ time, result });
    this.results.splice(0, Math.max(0, this.results.length - LISTED_RESULTS));
    this.m_show();
  }

  m_show() {
    const text = JSON.stringify(this.results);
    if (text === this.m_shown) {
      return;
    }
    this.m_shown = text;
    const list = $("result-list");
    list.replaceChildren();
    for (const { time, result } of [...this.results].reverse()) {
      const { kind } = verdict(result);
      const item = element("li", `verdict-${kind}`);
      const button = element("button", "result");
      button.type = "button";
      button.dataset.time = String(time);
      button.append(
        element("span", "lane-swatch"),
        element("time", "result-time", when(time)),
        element("span", "result-kind", VERDICT_NAMES[kind]),
        element("span", "result-members", summary(result)),
      );
      // The name is the visible text; what a click does is the button's description.
      button.title = "Show this moment on the charts";
      button.addEventListener("click", () => this.m_on_pick(time));
      item.append(button);
      list.append(item);
    }
    $("results-empty").hidden = this.results.length > 0;
  }
}

// The badge of the current result: its verdict and main members, in the verdict's colour.
export function show_badge(result) {
  const badge = $("inference-badge");
  const empty = result === null || result === undefined;
  set_hidden(badge, empty);
  if (empty) {
    return;
  }
  const { kind } = verdict(result);
  if (badge.className !== `badge verdict-${kind}`) {
    badge.className = `badge verdict-${kind}`;
  }
  set_text(badge.querySelector(".badge-kind"), VERDICT_NAMES[kind]);
  set_text(badge.querySelector(".badge-members"), summary(result));
}
