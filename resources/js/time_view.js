// The time axis that every chart and the inference lane share: the range picked (15 min up to
// 30 days), a zoom into it (a drag across any chart), and whether the view is paused. Charts
// ask it for their x range; whoever changes it tells the listeners, which redraw.

export const RANGES = [
  { seconds: 15 * 60, label: "15 min" },
  { seconds: 3600, label: "1 h" },
  { seconds: 6 * 3600, label: "6 h" },
  { seconds: 24 * 3600, label: "24 h" },
  { seconds: 7 * 86400, label: "7 d" },
  { seconds: 30 * 86400, label: "30 d" },
];
export const LIVE_RANGE_S = RANGES[0].seconds;
// The time axis spans at least this many seconds, so a few first points do not fill the width.
const MIN_SPAN_S = 60;
// A zoom narrower than this is a click that moved a little, not a choice.
const MIN_ZOOM_S = 2;

// The time axis range for the times `times` (oldest first), given uPlot's `min` and `max`: the
// newest time at the right end and at least MIN_SPAN_S shown. With a single time uPlot offers a
// range of a whole day after it, which would put the first reading at the far left of a day.
export function time_range(times, min, max) {
  const newest = times.length > 0 ? times[times.length - 1] : max;
  return [Math.min(min, newest - MIN_SPAN_S), newest];
}

export class TimeView {
  constructor() {
    this.range_s = LIVE_RANGE_S;
    this.zoom = null; // [min, max] in seconds since the epoch, or null for the whole range
    this.paused = false;
    this.m_listeners = [];
    this.m_times = () => []; // the times of the readings on screen, oldest first
  }

  // `times()` gives the times (oldest first) of the readings on screen: every chart and the lane
  // take their time range from them, so that they line up whatever points each one has.
  follow(times) {
    this.m_times = times;
  }

  // Calls `listener(reason)` after every change; reason is "range", "zoom" or "pause".
  listen(listener) {
    this.m_listeners.push(listener);
  }

  // The x range of every chart, given uPlot's data `min` and `max` of one: the zoom, or else
  // the live readings on screen with the newest at the right end. Longer ranges span the whole
  // range up to now, so that a range with few points still shows its length, and the results
  // after the start of the newest bucket are on it.
  x_range(min, max) {
    if (this.zoom !== null) {
      return [...this.zoom];
    }
    const times = this.m_times();
    if (this.range_s === LIVE_RANGE_S) {
      return times.length === 0 ? time_range(times, min, max) : time_range(times, times[0], times[times.length - 1]);
    }
    const end = Math.max(Date.now() / 1000, times.length > 0 ? times[times.length - 1] : max);
    return [end - this.range_s, end];
  }

  set_range(seconds) {
    this.range_s = seconds;
    this.zoom = null;
    this.m_tell("range");
  }

  // Zooms all charts to [min, max]; a span of less than MIN_ZOOM_S is ignored.
  zoom_to(min, max) {
    if (!(max - min >= MIN_ZOOM_S)) {
      return false;
    }
    this.zoom = [min, max];
    this.m_tell("zoom");
    return true;
  }

  // Back to the whole range (a double-click).
  reset_zoom() {
    if (this.zoom !== null) {
      this.zoom = null;
      this.m_tell("zoom");
    }
  }

  set_paused(paused) {
    if (this.paused !== paused) {
      this.paused = paused;
      this.m_tell("pause");
    }
  }

  m_tell(reason) {
    for (const listener of this.m_listeners) {
      listener(reason);
    }
  }
}

// Time axis labels for `splits` (seconds) that are `step` apart, in local time: seconds when the
// ticks are less than a minute apart, the date alone for steps of a day or more, and the date
// above the clock at the first tick and at each tick of a new day when the axis crosses midnight.
export function time_labels(splits, step) {
  const day = (time) => new Date(time * 1000).toDateString();
  const crosses = splits.length > 1 && day(splits[0]) !== day(splits[splits.length - 1]);
  let previous = null;
  return splits.map((time) => {
    const date = new Date(time * 1000);
    const date_text = DATE.format(date);
    if (step >= 86400) {
      return date_text;
    }
    const clock_text = (step < 60 ? CLOCK_SECONDS : CLOCK).format(date);
    const new_day = day(time) !== previous;
    previous = day(time);
    return crosses && new_day ? `${date_text}\n${clock_text}` : clock_text;
  });
}

const DATE = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
const CLOCK = new Intl.DateTimeFormat("en-GB", { hour12: false, hour: "2-digit", minute: "2-digit" });
const CLOCK_SECONDS = new Intl.DateTimeFormat("en-GB", {
  hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit",
});

// Tick steps for the time axis, in seconds, so that every range gets labels every 60 px or so.
export const TIME_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600,
  43200, 86400, 172800, 259200, 604800, 1209600];
