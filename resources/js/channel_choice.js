// Which serial channels have a chart. An instrument may send thousands of channels, and a chart
// each would freeze the page, so at most MAX_CHARTED_CHANNELS of them are charted: the ones the
// user chose, the latest first, then the lowest-numbered. The others are listed in the channel
// table, and their values are kept out of the series store.
import { channel_number } from "./reading_catalog.js";

export const MAX_CHARTED_CHANNELS = 24;

export class ChannelChoice {
  constructor(limit = MAX_CHARTED_CHANNELS) {
    this.limit = limit;
    this.m_picked = []; // numbers the user chose, the latest first; some may be absent now
    this.m_present = new Set();
    this.m_charted = new Set();
    this.m_charted_keys = new Set(); // "ch<n>" of the numbers in m_charted
  }

  // Sets the channels there are values to chart for: `numbers`, those of the newest reading
  // with a finite value, and the channels of `stored_keys`, the series store's keys (so that
  // the charts stay while the instrument sends nothing).
  update(numbers, stored_keys) {
    const present = new Set(numbers);
    for (const key of stored_keys) {
      const number = channel_number(key);
      if (number !== null) {
        present.add(number);
      }
    }
    this.m_present = present;
    this.m_choose();
  }

  // Whether `key` is that of a numeric channel with a chart.
  has_chart(key) {
    return this.m_charted_keys.has(key);
  }

  // The charted channels, by number.
  charted_numbers() {
    return [...this.m_charted].sort((a, b) => a - b);
  }

  // Whether the charts keep `key`: any key but a numeric channel without a chart.
  keeps(key) {
    return channel_number(key) === null || this.m_charted_keys.has(key);
  }

  // What the series store gets of `reading`: its keys `others` (the keys that are no channel,
  // reading_keys) and the charted channels.
  charted_part(reading, others) {
    const part = {};
    for (const key of others) {
      part[key] = reading[key];
    }
    for (const key of this.m_charted_keys) {
      const value = reading?.[key];
      if (value !== undefined) {
        part[key] = value;
      }
    }
    return part;
  }

  // Charts channel `number`. When all places are taken it goes in place of the highest-numbered
  // channel that nobody chose, or else of the one chosen first. Returns the number of the
  // channel that lost its chart, or null.
  pick(number) {
    this.m_picked = [number, ...this.m_picked.filter((picked) => picked !== number)].slice(0, this.limit);
    const before = this.m_charted;
    this.m_choose();
    for (const old of before) {
      if (!this.m_charted.has(old)) {
        return old;
      }
    }
    return null;
  }

  // The chosen channels that are present, then the lowest-numbered others, up to the limit.
  m_choose() {
    let charted = this.m_present;
    if (charted.size > this.limit) {
      charted = new Set(this.m_picked.filter((number) => this.m_present.has(number)));
      const lowest = [...this.m_present].sort((a, b) => a - b);
      for (let i = 0; i < lowest.length && charted.size < this.limit; i++) {
        charted.add(lowest[i]);
      }
    }
    this.m_charted = charted;
    this.m_charted_keys = new Set([...charted].map((number) => `ch${number}`));
  }
}
