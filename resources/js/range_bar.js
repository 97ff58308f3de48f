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
    const title = view.zoom === null ? range_title(view.range_s) : "Zoomed in (double-click a chart to go back)";
    set_text($("charts-title"), view.paused ? `${title}, paused: not following new readings` : title);
    show_csv_link(view);
  };
  view.listen(show);
  show();
  // The name carries the range and the moment of the click, so downloads never share one.
  $("download-csv").addEventListener("click", () => show_csv_link(view));
  // The window saves a download itself and says where it went; a browser shows its own.
  window.addEventListener("zarvo-download", (event) => show_download(event.detail ?? {}));
  return { show_csv_link: () => show_csv_link(view) };
}

// "zarvo-history-24h-20270103-1805.csv": the range's button (or "zoom") and the local time.
export function csv_file_name(view, date = new Date()) {
  const label = view.zoom !== null ? "zoom"
    : (RANGES.find((range) => range.seconds === view.range_s)?.label ?? `${view.range_s}s`).replace(" ", "");
  const two = (n) => String(n).padStart(2, "0");
  const stamp = `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-${two(date.getHours())}${two(date.getMinutes())}`;
  return `zarvo-history-${label}-${stamp}.csv`;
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
  const link = $("download-csv");
  link.href = history_csv_url(range);
  link.download = csv_file_name(view);
}

// `detail`: { ok, name, folder, path } or { ok: false, name, error }.
function show_download(detail) {
  const status = $("download-status");
  status.classList.toggle("failed", detail.ok !== true);
  set_text(status, detail.ok === true ? `Saved ${detail.name} in ${detail.folder}.`
    : `Could not save ${detail.name || "the CSV file"}: ${detail.error || "the download failed"}.`);
  status.title = detail.path ?? "";
  status.hidden = false;
}
