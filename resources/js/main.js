// Starts the page: loads the last minutes of history into the charts, then asks the agent for
// its state once a second and shows it. Only one request for the state is out at a time, and it
// is one request for everything live (/api/live: the state, the interface totals, the alerts,
// whether sampling is paused and, when due, the device's verdicts): each request costs the
// window a connection of its own. An agent without that route is asked on the separate ones.
// The first state is asked for together with the history, so the page waits for one answer
// round instead of two before the charts show. Longer ranges are fetched from the agent's
// store when picked. While the page is hidden nothing is asked for or drawn; when it is shown
// again it catches up.
import { show_alerts } from "./alert_list.js";
import { AlertNotice } from "./alert_notice.js";
import { AnomalyLane, anomaly_marks } from "./anomaly_lane.js";
import {
  fetch_alerts, fetch_anomalies, fetch_history, fetch_live, fetch_network, fetch_results, fetch_state,
} from "./api.js";
import { ChannelChoice } from "./channel_choice.js";
import { ChannelTable } from "./channel_table.js";
import { ChartBoard } from "./charts.js";
import { $, set_hidden } from "./dom.js";
import { HostView } from "./host_view.js";
import { InferenceLane } from "./inference_lane.js";
import { InferenceLog, show_inference } from "./inference_view.js";
import { refresh_sampling, setup_program_controls, show_paused } from "./program_controls.js";
import { setup_range_bar, show_saving } from "./range_bar.js";
import { LoopbackRates } from "./loopback.js";
import { reading_keys, set_channel_names } from "./reading_catalog.js";
import { ResultList, show_badge } from "./result_list.js";
import { SeriesStore } from "./series.js";
import { setup_settings, show_settings } from "./settings_view.js";
import { show_agent, show_answering, show_no_answer, show_reading, show_status } from "./status_view.js";
import { setup_tabs } from "./tabs.js";
import { LIVE_RANGE_S, RANGES, TimeView } from "./time_view.js";
import { parse_timestamp } from "./units.js";
import { numeric_members } from "./verdict.js";

const POLL_MS = 1000;
// The device's verdicts are asked for this often while live; while local detection is off,
// only now and then, in case it is switched on.
const ANOMALY_POLL_MS = 2000;
const ANOMALY_OFF_POLL_MS = 15_000;
// The alerts that fired are asked for this often, for the notice of a new one.
const ALERT_POLL_MS = 3000;
const HISTORY_TURN_MS = 15;
// A longer range is fetched again this often while live (at most once a bucket).
const RANGE_REFRESH_MIN_S = 10;
const RANGE_REFRESH_MAX_S = 60;
// On the live range, whether history is being saved is asked this often.
const SAVING_CHECK_S = 30;
// A result picked in the list is shown with this share of its range around it.
const PICK_SHARE = 1 / 12;
const PICK_MIN_S = 120;

const view = new TimeView();
const live = new SeriesStore(LIVE_RANGE_S);
const live_answers = new SeriesStore(LIVE_RANGE_S);
let live_results = []; // the lane entries of the live range, oldest first
const inferences = new InferenceLog();
const alert_notice = new AlertNotice();
let alerts_loaded_at = -Infinity;
let results_asked = false; // a request for the stored results is out
const choice = new ChannelChoice();
const board = new ChartBoard($("charts"), { store: live, answers: live_answers, choice, view });
view.follow(() => board.store.times);
const lane = new InferenceLane($("lane"), view);
const anomalies = new AnomalyLane($("anomaly-lane"), view);
const results = new ResultList((time) => pick(time));
const channel_table = new ChannelTable(choice, () => {
  if (last_state !== null) {
    show_channels(last_state.latest_reading);
  }
  refresh(); // the chosen channel's first point, at once
});

const loopback_rates = new LoopbackRates();
let last_state = null;
let last_answer = null; // when the last answer came, seconds since the epoch
let last_shown_timestamp; // the time stamp of the reading in the last state shown
let answering = true; // the last request for the state was answered
let held = Promise.resolve();
let timer = null;
let range_loaded_at = 0; // when the longer range on screen was fetched (seconds), or 0
let range_request = 0; // counts range loads, so that only the newest one is shown
let range_loading = Promise.resolve(); // the newest range load
let saving_checked_at = 0; // when a history answer last said whether history is saved (seconds)
let anomalies_loaded_at = -Infinity; // when the verdicts on screen were asked for (ms)
let anomaly_request = 0; // counts verdict loads, so that only the newest one is shown
let anomaly_text = ""; // the verdicts' answer shown, as text: the same again is not drawn again
let alerts_text = ""; // the alerts shown, likewise
let live_route = true; // the agent answers /api/live (one from before it answers 404)

function now() {
  return Date.now() / 1000;
}

// Adds the reading taken at `time` to `store`, but for the channels without a chart, with the
// figures measured beside it (`beside`). `keys` is reading_keys(reading).
function store_reading(store, time, reading, keys = reading_keys(reading), beside = {}) {
  choice.update(keys.chartable, store.keys());
  store.add(time, { ...choice.charted_part(reading, keys.others), ...beside });
}

// The channel table, the live reading (without what the table lists) and the charts.
function show_channels(reading, keys = reading_keys(reading)) {
  show_reading(reading, keys.keys, channel_table.update(reading, keys.channels));
  board.update(reading);
  set_hidden($("charts-empty"), board.store.times.length > 0);
}

// A new inference result at `time`: in the list, on the lane, and its numbers charted.
function note_result(time, result) {
  results.add(time, result);
  live_results.push({ time, result });
  live_answers.add(time, numeric_members(result));
  if (view.range_s !== LIVE_RANGE_S) {
    board.answers.add(time, numeric_members(result));
  }
  lane.add_result(time, result);
}

// `loopback`: the loopback rates measured with the state ({} when there are none).
function show(state, loopback = {}) {
  const reading = state.latest_reading;
  const keys = reading_keys(reading);
  const time = parse_timestamp(state.timestamp);
  if (time !== null && keys.keys.length > 0) {
    store_reading(live, time, reading, keys, loopback);
  }
  if (inferences.wants_results(state)) {
    take_new_results();
  }
  // Results older than the live range are of no more use.
  const oldest = live.times.length > 0 ? live.times[0] : null;
  if (oldest !== null) {
    live_results = live_results.filter((entry) => entry.time >= oldest);
    if (view.range_s === LIVE_RANGE_S && !view.paused) {
      lane.trim(oldest);
    }
  }
  show_status(state);
  show_agent(state);
  show_badge(show_inference(state, inferences.last, now(), inferences.awaiting));
  show_settings(state);
  show_channels(reading, keys);
  lane.update();
  refresh_range_soon();
}

// Whether the device's verdicts of the live range are due: every ANOMALY_POLL_MS while local
// detection is on, now and then while it is off, in case it is switched on.
function anomalies_due() {
  const every = anomalies.enabled ? ANOMALY_POLL_MS : ANOMALY_OFF_POLL_MS;
  return view.range_s === LIVE_RANGE_S && performance.now() - anomalies_loaded_at >= every;
}

// An agent without /api/live: the alerts and the device's verdicts, when they are due, asked for
// together with the state, so that their answers come at about the same moment as its own. Not
// while the agent does not answer.
function ask_beside_state() {
  if (!answering) {
    return;
  }
  if (performance.now() - alerts_loaded_at >= ALERT_POLL_MS) {
    load_alerts();
  }
  if (anomalies_due()) {
    load_anomalies(LIVE_RANGE_S);
  }
}

// An agent without /api/live: the state and, beside it, the interface totals (so that the
// loopback share is of the same second as the reading) on their own routes.
async function ask_separately() {
  const network = fetch_network().catch(() => null);
  const state = fetch_state();
  ask_beside_state();
  return { state: await state, network: await network };
}

// One round's answers: { state, network } and, from /api/live, { alerts, paused, anomalies,
// anomaly_request } beside them (anomalies null when they were not due).
async function ask_round() {
  if (!live_route) {
    return ask_separately();
  }
  const due = anomalies_due();
  const request = due ? ++anomaly_request : 0;
  if (due) {
    anomalies_loaded_at = performance.now();
  }
  try {
    return { ...await fetch_live(due ? LIVE_RANGE_S : null), anomaly_request: request };
  } catch (failure) {
    if (failure.status === 404) {
      live_route = false;
      anomalies_loaded_at = -Infinity;
      return ask_separately();
    }
    if (due && !failure.timed_out) {
      // The verdicts could not be read (the history file): the state still shows.
      return fetch_live(null);
    }
    throw failure;
  }
}

// The device's verdicts over the range on screen: the lane, and the marks on the charts.
async function load_anomalies(seconds) {
  const request = ++anomaly_request;
  anomalies_loaded_at = performance.now();
  try {
    show_anomalies(await fetch_anomalies(seconds), request);
  } catch {
    // The lane keeps what it showed; the next round asks again.
  }
}

// The verdicts' answer of the load numbered `request`, unless a newer load was made meanwhile or
// it is what is shown already.
function show_anomalies(answer, request) {
  const text = JSON.stringify(answer);
  if (request !== anomaly_request || text === anomaly_text) {
    return;
  }
  anomaly_text = text;
  anomalies.set_answer(answer);
  board.set_anomaly_marks(anomaly_marks(anomalies.flagged));
}

// `pending`: a round already asked for (ask_round), whose answers this round shows.
async function poll(pending = null) {
  timer = null;
  await held;
  try {
    let round;
    try {
      round = await (pending ?? ask_round());
    } catch (failure) {
      answering = false;
      show_no_answer(failure, last_answer);
      return;
    }
    const { state } = round;
    answering = true;
    last_state = state;
    last_answer = now();
    show_answering();
    if (round.alerts !== undefined) {
      show_alert_list(round.alerts);
    }
    if (round.anomalies) {
      show_anomalies(round.anomalies, round.anomaly_request);
    }
    const shown_before = last_shown_timestamp;
    show(state, loopback_rates.take(round.network, now()));
    last_shown_timestamp = state.timestamp;
    if (round.paused !== undefined) {
      show_paused(round.paused);
    } else {
      refresh_sampling(state.timestamp !== shown_before);
    }
  } finally {
    // A hidden page asks for nothing; it catches up when shown.
    if (!document.hidden) {
      timer ??= setTimeout(poll, POLL_MS);
    }
  }
}

// Asks for the state at once instead of at the next tick.
function refresh() {
  if (timer !== null) {
    clearTimeout(timer);
    poll();
  }
}

// Takes history points into `store` (and their bucket bounds into `low` and `high`) in turns,
// each in a task of its own: readings of thousands of channels each would otherwise hold up
// the page for as long as they all take.
async function take_points(history, store, low = null, high = null) {
  let turn = performance.now();
  for (let i = 0; i < history.timestamps.length; i++) {
    const time = Number(history.timestamps[i]);
    store_reading(store, time, history.readings[i]);
    if (low !== null) {
      low.add(time, history.readings_min[i]);
      high.add(time, history.readings_max[i]);
    }
    if (performance.now() - turn > HISTORY_TURN_MS) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      turn = performance.now();
    }
  }
}

// The results the agent stored since the newest known one, each once, at the time it was stored:
// the state only hints that one came.
async function take_new_results() {
  if (results_asked) {
    return;
  }
  results_asked = true;
  try {
    for (const { time, result } of inferences.take(await fetch_results())) {
      note_result(time, result);
    }
    if (last_state !== null) {
      show_badge(show_inference(last_state, inferences.last, now(), inferences.awaiting));
    }
  } catch {
    // Asked again at the next hint.
  } finally {
    results_asked = false;
  }
}

// Lane entries with the full results of `kept` ({ time, result }) where their times meet.
function with_results(entries, kept) {
  const by_time = new Map(kept.map((entry) => [Math.round(entry.time * 100), entry.result]));
  return entries.map((entry) => {
    const result = entry.span === undefined ? by_time.get(Math.round(entry.time * 100)) : undefined;
    return result === undefined ? entry : { ...entry, result };
  });
}

// The answers' numbers of lane entries (a bucket's means) into `store`.
function add_numbers(store, entries) {
  for (const entry of entries) {
    const numbers = entry.numbers ?? (entry.result !== undefined ? numeric_members(entry.result) : {});
    if (Object.keys(numbers).length > 0) {
      store.add(entry.time, numbers);
    }
  }
}

// The live range's lane (from the history's, else from the results the agent keeps; they outlast
// a restart) and the list of the last results.
async function load_results(history) {
  let kept = [];
  try {
    kept = await fetch_results();
  } catch {
    // An agent without kept results: the list starts with what comes next.
  }
  results.set(kept);
  inferences.take(kept);
  const oldest = live.times.length > 0 ? live.times[0] : now() - LIVE_RANGE_S;
  const lane_of = history?.lane ?? kept;
  live_results = with_results(lane_of.filter((entry) => entry.time >= oldest), kept);
  inferences.set_newest_time(live_results.at(-1)?.time);
  add_numbers(live_answers, live_results);
}

async function load_alerts() {
  alerts_loaded_at = performance.now();
  try {
    show_alert_list(await fetch_alerts());
  } catch {
    // No alerts to mark.
  }
}

// The alerts that fired lately, on the lane, in the list and in the notice of a new one (what
// is shown already is not drawn again).
function show_alert_list(alerts) {
  const text = JSON.stringify(alerts);
  if (text === alerts_text) {
    return;
  }
  alerts_text = text;
  lane.set_alerts(alerts);
  show_alerts(alerts);
  alert_notice.take(alerts);
}

// The live range as the agent keeps it on disk, so that the minutes before a restart of the
// program show too; the minutes in memory where the agent has no such route.
async function fetch_live_history() {
  try {
    return await fetch_history(LIVE_RANGE_S);
  } catch {
    return await fetch_history();
  }
}

async function load_live_history() {
  let history = null;
  try {
    history = await fetch_live_history();
    note_saving(history);
    await take_points(history, live);
  } catch {
    // An agent without history, or one that fails to give it: the charts start empty.
  }
  await load_results(history);
}

// Fetches the range on screen (longer than the live one) into stores of its own and shows it.
async function load_range(seconds) {
  const request = ++range_request;
  range_loaded_at = now();
  $("charts").setAttribute("aria-busy", "true");
  try {
    const history = await fetch_history(seconds);
    note_saving(history);
    const store = new SeriesStore(seconds);
    const banded = history.readings_min !== null;
    const low = banded ? new SeriesStore(seconds) : null;
    const high = banded ? new SeriesStore(seconds) : null;
    await take_points(history, store, low, high);
    const entries = with_results(history.lane ?? history.results, history.results);
    const answers = new SeriesStore(seconds);
    add_numbers(answers, entries);
    if (request !== range_request || view.range_s !== seconds) {
      return; // another range was picked meanwhile
    }
    $("range-error").hidden = true;
    board.show_stores(store, answers, banded ? { low, high } : null);
    lane.set_results(entries);
    load_anomalies(seconds);
  } catch (failure) {
    if (request === range_request) {
      const error = $("range-error");
      error.textContent = `Could not load this range: ${failure.message}. The charts show what was there before.`;
      error.hidden = false;
    }
  } finally {
    if (request === range_request) {
      $("charts").removeAttribute("aria-busy");
      $("charts-empty").hidden = board.store.times.length > 0;
    }
  }
}

function note_saving(history) {
  saving_checked_at = now();
  show_saving(history.not_saving);
}

// The live range takes no history answers after the first; the shortest range says whether
// history is being saved.
async function check_saving() {
  saving_checked_at = now();
  try {
    note_saving(await fetch_history(1));
  } catch {
    // Asked again at the next check.
  }
}

// A longer range, live, is fetched again now and then, so that it moves on with time.
function refresh_range_soon() {
  if (document.hidden) {
    return;
  }
  if (view.range_s === LIVE_RANGE_S && now() - saving_checked_at >= SAVING_CHECK_S) {
    check_saving();
  }
  if (view.range_s === LIVE_RANGE_S || view.paused || view.zoom !== null) {
    return;
  }
  const step = view.range_s / 1000;
  const every = Math.min(RANGE_REFRESH_MAX_S, Math.max(RANGE_REFRESH_MIN_S, step));
  if (now() - range_loaded_at >= every) {
    load_range(view.range_s);
  }
}

function show_range(seconds) {
  if (seconds === LIVE_RANGE_S) {
    range_request++;
    $("range-error").hidden = true;
    board.show_stores(live, live_answers, null);
    lane.set_results(live_results);
    load_anomalies(LIVE_RANGE_S);
    $("charts-empty").hidden = live.times.length > 0;
  } else {
    range_loading = load_range(seconds);
  }
}

// The time range bar, the lanes and the charts scrolled to the top of the window, below the
// top bar, which stays in place over them.
function scroll_to_charts() {
  const top = document.querySelector(".range-bar").getBoundingClientRect().top + scrollY -
    document.querySelector(".topbar").offsetHeight - 8;
  const smooth = !matchMedia("(prefers-reduced-motion: reduce)").matches;
  window.scrollTo({ top: Math.max(0, top), behavior: smooth ? "smooth" : "auto" });
}

// A result picked in the list: the charts move to that moment, within the shortest range that
// holds it, and come into view, so that the zoom is seen (the list is below them). Every chart
// zooms, as a drag across one does: they share one time axis.
async function pick(time) {
  scroll_to_charts();
  const age = now() - time;
  const fitting = RANGES.find((range) => range.seconds >= age + 60) ?? RANGES[RANGES.length - 1];
  if (fitting.seconds > view.range_s) {
    view.set_range(fitting.seconds);
    await range_loading;
  }
  const half = Math.max(PICK_MIN_S, view.range_s * PICK_SHARE) / 2;
  view.zoom_to(time - half, time + half);
  $("charts").dataset.picked = String(time);
}

view.listen((reason) => {
  if (reason === "range") {
    show_range(view.range_s);
    return;
  }
  if (reason === "pause" && !view.paused && view.range_s !== LIVE_RANGE_S) {
    load_range(view.range_s); // back to live: what came meanwhile
  }
  board.update(board.reading, { force: true });
  lane.update({ force: true });
  anomalies.update({ force: true });
});

// Back on screen: what came while hidden, then the polling again.
async function catch_up() {
  if (view.range_s === LIVE_RANGE_S) {
    await load_live_history();
    lane.set_results(live_results);
  } else {
    load_range(view.range_s);
  }
  if (live_route) {
    anomalies_loaded_at = -Infinity; // the poll below brings the alerts, and the verdicts too
  } else {
    load_alerts();
    load_anomalies(view.range_s);
  }
  board.update(board.reading, { force: true });
  lane.update({ force: true });
  anomalies.update({ force: true });
  if (timer === null) {
    poll();
  }
}

setup_tabs();
setup_program_controls();
new HostView();
setup_range_bar(view);
setup_settings({
  hold_polling: (promise) => { held = promise.catch(() => {}); },
  refresh,
  // Named channels: the charts' titles and the tables' names change at once.
  show_channels: (channels) => {
    if (set_channel_names(channels)) {
      board.update(board.reading, { force: true });
      if (last_state !== null) {
        show_channels(last_state.latest_reading);
      }
    }
  },
});
document.addEventListener("visibilitychange", () => {
  if (document.hidden) {
    clearTimeout(timer);
    timer = null;
  } else {
    catch_up();
  }
});
// Redraws the charts with room for them once the overview is shown again.
$("tab-overview").addEventListener("click", () => {
  requestAnimationFrame(() => {
    board.update(board.reading, { force: true });
    lane.update({ force: true });
    anomalies.update({ force: true });
  });
});
// The skip link puts the keyboard focus in the main area, not only the scroll position.
document.querySelector(".skip").addEventListener("click", (event) => {
  event.preventDefault();
  $("main").focus();
});

// The Network chart leaves loopback out unless the user asked for it (remembered).
const LOOPBACK_KEY = "zarvo.include_loopback";
const include_loopback = $("include-loopback");
try {
  include_loopback.checked = localStorage.getItem(LOOPBACK_KEY) === "true";
} catch {
  // Storage refused (a private window's rules): the switch starts off and is not remembered.
}
board.with_loopback = include_loopback.checked;
include_loopback.addEventListener("change", () => {
  try {
    localStorage.setItem(LOOPBACK_KEY, String(include_loopback.checked));
  } catch {
    // As above: it holds for this page only.
  }
  board.with_loopback = include_loopback.checked;
  board.update(board.reading, { force: true });
});

// The store takes only points newer than its newest, so the history goes in before the state.
const first_round = ask_round();
first_round.catch(() => {}); // its failure is shown by poll, once the history is in
await load_live_history();
lane.set_results(live_results);
board.update(null);
poll(first_round);
