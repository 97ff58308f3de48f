// The controls above the charts: the range buttons, pause and live, back to the whole range
// after a zoom, and the CSV downloads (plain, and for a spreadsheet) of what is on screen. They change the TimeView; the owner
// listens to it.
import { $, set_text } from "./dom.js";
import { history_csv_url } from "./api.js";
import { RANGES } from "./time_view.js";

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
  $("download-sheet").addEventListener("click", () => show_csv_link(view));
  // The window saves a download itself and says where it went; a browser shows its own.
  window.addEventListener("zarvo-download", (event) => show_download(event.detail ?? {}));
  return { show_csv_link: () => show_csv_link(view) };
}

// "15min", "24h", "7d" as the range buttons say them; other lengths in seconds ("6155s"). The
// agent names its downloads by the same rule.
function length_label(seconds) {
  if (seconds % 86400 === 0 && seconds > 86400) {
    return `${seconds / 86400}d`;
  }
  if (seconds % 3600 === 0) {
    return `${seconds / 3600}h`;
  }
  return seconds % 60 === 0 ? `${seconds / 60}min` : `${seconds}s`;
}

// What a download covers: the range up to now, or the whole seconds a zoom touches, from its
// start's second to the one after its end (at most the longest range, up to the zoom's end).
export function csv_window(view) {
  if (view.zoom === null) {
    return { range: view.range_s };
  }
  const to = Math.floor(view.zoom[1]) + 1;
  return { from: Math.max(Math.floor(view.zoom[0]), to - LONGEST_RANGE_S), to };
}

// "zarvo-history-24h-20270103-1805.csv": the length of what the download covers and the local
// time of its end (now, for a range).
export function csv_file_name(view, date = new Date()) {
  const covered = csv_window(view);
  const label = length_label(covered.range ?? covered.to - covered.from);
  if (covered.to !== undefined) {
    date = new Date(covered.to * 1000);
  }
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

// The CSV links cover what is on screen: the range, or exactly the zoom.
function show_csv_link(view) {
  const covered = csv_window(view);
  const name = csv_file_name(view);
  for (const [id, sheet] of [["download-csv", false], ["download-sheet", true]]) {
    const link = $(id);
    link.href = history_csv_url(covered, sheet);
    link.download = name;
  }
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
