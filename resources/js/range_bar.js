// The controls above the charts: the range buttons, pause and live, back to the whole range
// after a zoom, and the CSV download of what is on screen. They change the TimeView; the owner
// listens to it.
import { $, set_text } from "./dom.js";
import { history_csv_url } from "./api.js";
import { LIVE_RANGE_S, RANGES } from "./time_view.js";

const LONGEST_RANGE_S = RANGES[RANGES.length - 1].seconds;

// The title above the charts for a range.
export function range_title(seconds) {
  const range = RANGES.find((candidate) => candidate.seconds === seconds);
  const names = { "15 min": "15 minutes", "1 h": "hour", "6 h": "6 hours", "24 h": "24 hours", "7 d": "7 days",
    "30 d": "30 days" };
  return `Last ${names[range?.label] ?? `${seconds} s`}`;
}

export function setup_range_bar(view) {
  const buttons = [...document.querySelectorAll("#ranges button")];
  for (const button of buttons) {
    button.addEventListener("click", () => view.set_range(Number(button.dataset.range)));
  }
  $("pause").addEventListener("click", () => view.set_paused(!view.paused));
  $("unzoom").addEventListener("click", () => view.reset_zoom());
  const show = () => {
    for (const button of buttons) {
      button.setAttribute("aria-pressed", String(Number(button.dataset.range) === view.range_s));
    }
    const pause = $("pause");
    pause.setAttribute("aria-pressed", String(view.paused));
    set_text(pause, view.paused ? "Live" : "Pause");
    pause.title = view.paused ? "Follow the newest readings again" : "Stop following the newest readings";
    $("unzoom").hidden = view.zoom === null;
    set_text($("charts-title"), view.zoom === null ? range_title(view.range_s) : "Zoomed in (double-click a chart to go back)");
    show_csv_link(view);
  };
  view.listen(show);
  show();
  return { show_csv_link: () => show_csv_link(view) };
}

// The notice that what the agent takes is not being saved, from the newest history answer's
// `not_saving` (null: it is).
export function show_saving(not_saving) {
  const notice = $("saving-notice");
  if (not_saving !== null) {
    set_text(notice, `History is not being saved: ${not_saving}.`);
  }
  notice.hidden = not_saving === null;
}

// The CSV link covers the range on screen: from the start of the zoom, or of the range, to now.
function show_csv_link(view) {
  const from_zoom = view.zoom === null ? view.range_s : Math.ceil(Date.now() / 1000 - view.zoom[0]);
  const range = Math.min(LONGEST_RANGE_S, Math.max(1, from_zoom || LIVE_RANGE_S));
  $("download-csv").href = history_csv_url(range);
}
