// Starts the page: loads the last minutes of history into the charts, then asks the agent for
// its state once a second and shows it. Only one request for the state is out at a time.
// The first state is asked for together with the history, so the page waits for one answer
// round instead of two before the charts show.
import { fetch_history, fetch_state } from "./api.js";
import { ChannelChoice } from "./channel_choice.js";
import { ChannelTable } from "./channel_table.js";
import { ChartBoard } from "./charts.js";
import { $ } from "./dom.js";
import { InferenceLog, show_inference } from "./inference_view.js";
import { reading_keys } from "./reading_catalog.js";
import { SeriesStore } from "./series.js";
import { setup_settings, show_settings } from "./settings_view.js";
import { show_agent, show_answering, show_no_answer, show_reading, show_status } from "./status_view.js";
import { setup_tabs } from "./tabs.js";
import { parse_timestamp } from "./units.js";

const POLL_MS = 1000;
const WINDOW_S = 15 * 60;
const HISTORY_TURN_MS = 15;

const store = new SeriesStore(WINDOW_S);
const marks = [];
const inferences = new InferenceLog(marks);
const choice = new ChannelChoice();
const board = new ChartBoard($("charts"), store, marks, choice);
const channel_table = new ChannelTable(choice, () => {
  if (last_state !== null) {
    show_channels(last_state.latest_reading);
  }
  refresh(); // the chosen channel's first point, at once
});

let last_state = null;
let last_answer = null; // when the last answer came, seconds since the epoch
let held = Promise.resolve();
let timer = null;

function now() {
  return Date.now() / 1000;
}

// Adds the reading taken at `time` to the charts, but for the channels without a chart.
// `keys` is reading_keys(reading).
function store_reading(time, reading, keys = reading_keys(reading)) {
  choice.update(keys.chartable, store.keys());
  store.add(time, choice.charted_part(reading, keys.others));
}

// The channel table, the live reading (without what the table lists) and the charts.
function show_channels(reading, keys = reading_keys(reading)) {
  show_reading(reading, keys.keys, channel_table.update(reading, keys.channels));
  board.update(reading);
  $("charts-empty").hidden = store.times.length > 0;
}

function show(state) {
  const reading = state.latest_reading;
  const keys = reading_keys(reading);
  const time = parse_timestamp(state.timestamp);
  if (time !== null && keys.keys.length > 0) {
    store_reading(time, reading, keys);
  }
  inferences.observe(state, time ?? now());
  // Marks older than the charts' window are of no more use.
  while (marks.length > 0 && store.times.length > 0 && marks[0] < store.times[0]) {
    marks.shift();
  }
  show_status(state);
  show_agent(state);
  show_inference(state, inferences.last_time, now());
  show_settings(state);
  show_channels(reading, keys);
}

// `pending`: a request for the state already made, whose answer this round shows.
async function poll(pending = null) {
  timer = null;
  await held;
  try {
    let state;
    try {
      state = await (pending ?? fetch_state());
    } catch (failure) {
      show_no_answer(failure.message, last_answer);
      return;
    }
    last_state = state;
    last_answer = now();
    show_answering();
    show(state);
  } finally {
    timer ??= setTimeout(poll, POLL_MS);
  }
}

// Asks for the state at once instead of at the next tick.
function refresh() {
  if (timer !== null) {
    clearTimeout(timer);
    poll();
  }
}

async function load_history() {
  try {
    const history = await fetch_history();
    // Taken in turns, each in a task of its own: readings of thousands of channels each would
    // otherwise hold up the page for as long as they all take.
    let turn = performance.now();
    for (let i = 0; i < history.timestamps.length; i++) {
      store_reading(Number(history.timestamps[i]), history.readings[i]);
      if (performance.now() - turn > HISTORY_TURN_MS) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        turn = performance.now();
      }
    }
    inferences.add_history(history.inferences.map(Number));
  } catch {
    // An agent without history, or one that fails to give it: the charts start empty.
  }
}

setup_tabs();
setup_settings({
  hold_polling: (promise) => { held = promise.catch(() => {}); },
  refresh,
});
document.addEventListener("visibilitychange", () => {
  if (!document.hidden && last_state !== null) {
    board.update(last_state.latest_reading);
  }
});
// Redraws the charts with room for them once the overview is shown again.
$("tab-overview").addEventListener("click", () => {
  if (last_state !== null) {
    requestAnimationFrame(() => board.update(last_state.latest_reading));
  }
});

// The store takes only points newer than its newest, so the history goes in before the state.
const first_state = fetch_state();
first_state.catch(() => {}); // its failure is shown by poll, once the history is in
await load_history();
board.update(null);
poll(first_state);
