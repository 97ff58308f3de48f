// The time series behind the charts: one shared time column (seconds since the Unix epoch,
// oldest first) and one value column per numeric key, aligned with it, null where a reading
// lacked the key. Keeps a sliding window; derives network rates from the byte counters, and
// those without loopback where a reading comes with the loopback rates.
import { RATES, WITHOUT_LOOPBACK } from "./reading_catalog.js";

// Points closer together than this are one reading seen twice (from the history and from a
// live answer, whose time stamps differ by the moment of publishing).
const SAME_READING_S = 0.25;
const RATE_KEYS = new Set([...RATES.values(), ...WITHOUT_LOOPBACK.map(([, , wire]) => wire)]);

export class SeriesStore {
  constructor(window_seconds) {
    this.window_seconds = window_seconds;
    this.times = [];
    this.columns = new Map(); // key -> (number | null)[]
    this.m_filled = new Map(); // key -> count of non-null values in its column
    this.m_counters = new Map(); // counter key -> { time, value } of its last reading
  }

  // The time of the newest point, or null when empty.
  last_time() {
    return this.times.length > 0 ? this.times[this.times.length - 1] : null;
  }

  // Appends the reading taken at `time`. Only finite numbers are kept; other values are shown
  // as text elsewhere. Returns false (and keeps nothing) for a point that is not newer than
  // the newest one.
  add(time, reading) {
    const last = this.last_time();
    if (!Number.isFinite(time) || (last !== null && time - last < SAME_READING_S)) {
      return false;
    }
    const values = new Map();
    for (const [key, value] of Object.entries(reading ?? {})) {
      if (typeof value === "number" && Number.isFinite(value)) {
        values.set(key, value);
      }
    }
    for (const [counter, rate_key] of RATES) {
      const rate = this.m_rate(counter, time, values.get(counter));
      if (rate !== null) {
        values.set(rate_key, rate);
      }
    }
    for (const [total_key, loopback_key, wire_key] of WITHOUT_LOOPBACK) {
      const total = values.get(total_key);
      const loopback = values.get(loopback_key);
      if (total !== undefined && loopback !== undefined) {
        // Two measurements of nearly the same second: never below nothing.
        values.set(wire_key, Math.max(0, total - loopback));
      }
    }

    const index = this.times.length;
    this.times.push(time);
    for (const [key, column] of this.columns) {
      const value = values.get(key);
      column.push(value ?? null);
      if (value !== undefined) {
        this.m_filled.set(key, this.m_filled.get(key) + 1);
      }
    }
    for (const [key, value] of values) {
      if (!this.columns.has(key)) {
        const column = new Array(index).fill(null);
        column.push(value);
        this.columns.set(key, column);
        this.m_filled.set(key, 1);
      }
    }
    this.m_trim(time - this.window_seconds);
    return true;
  }

  // Keys whose column holds at least one value within the window.
  keys() {
    return [...this.columns.keys()];
  }

  // uPlot's data layout for the given keys: [times, column, column, ...].
  data(keys) {
    return [this.times, ...keys.map((key) => this.columns.get(key) ?? this.times.map(() => null))];
  }

  // The column of `key` for uPlot beside another store's `times`: this store's column when both
  // stores hold the same points (bucket bounds beside the bucket means), else nulls. Derived
  // rates are left out: a rate between two bucket minimums is no bound of anything.
  aligned(key, times) {
    const column = this.columns.get(key);
    const same = column && this.times.length === times.length && this.last_time() === times[times.length - 1];
    return same && !RATE_KEYS.has(key) ? column : times.map(() => null);
  }

  // The newest value of a key and its time, or null.
  latest(key) {
    const column = this.columns.get(key);
    if (!column) {
      return null;
    }
    for (let i = column.length - 1; i >= 0; i--) {
      if (column[i] !== null) {
        return { time: this.times[i], value: column[i] };
      }
    }
    return null;
  }

  // Bytes per second since the counter's previous reading; null for the first reading, and
  // when the counter went down (a reset, or a wrap-around) or is missing now.
  m_rate(counter, time, value) {
    const previous = this.m_counters.get(counter);
    if (value === undefined) {
      this.m_counters.delete(counter);
      return null;
    }
    this.m_counters.set(counter, { time, value });
    if (!previous || value < previous.value || time <= previous.time) {
      return null;
    }
    return (value - previous.value) / (time - previous.time);
  }

  // Drops the points older than `oldest`, and the columns left without any value.
  m_trim(oldest) {
    let drop = 0;
    while (drop < this.times.length && this.times[drop] < oldest) {
      drop++;
    }
    if (drop === 0) {
      return;
    }
    this.times.splice(0, drop);
    for (const [key, column] of this.columns) {
      let removed = 0;
      for (let i = 0; i < drop; i++) {
        if (column[i] !== null) {
          removed++;
        }
      }
      column.splice(0, drop);
      const filled = this.m_filled.get(key) - removed;
      if (filled === 0) {
        this.columns.delete(key);
        this.m_filled.delete(key);
      } else {
        this.m_filled.set(key, filled);
      }
    }
  }
}
