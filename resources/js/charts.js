// The chart cards: one uPlot chart per chart group of the reading catalogue, kept in step with
// the series stores (the readings', and the numeric members of the inference answers'). Cards
// come and go as the keys do, and as serial channels are chosen to be charted. All charts share
// the time axis of a TimeView: a drag across one zooms them all, a double-click goes back.
// Bucketed history draws each series' mean with its minimum-maximum band. uPlot is loaded by
// the page as the global `uPlot`.
import { answer_groups, chart_groups, describe_key } from "./reading_catalog.js";
import { element, set_class, set_hidden, set_text } from "./dom.js";
import { KeySteps } from "./key_steps.js";
import { TIME_STEPS, time_labels } from "./time_view.js";
import { clock, format_value, moment } from "./units.js";

export { time_range } from "./time_view.js";

const PLOT_HEIGHT = 112;
// Live charts are redrawn at most this often unless asked to (a new range, a zoom, a resize).
const REDRAW_MS = 1900;
// The cursor of every chart and of the inference lane moves together.
export const SYNC_KEY = "zarvo";
const VALUE_AXIS_PX = 62;
// New charts are made in turns of about this long, each in a task of its own, so that many at
// once (an instrument's channels) never hold up the page.
const BUILD_TURN_MS = 15;
const FONT = '11px system-ui, -apple-system, "Segoe UI", sans-serif';
// Tick steps of 1, 2 and 5 times a power of 1024 and ten, so byte axes read 200 KB/s, not 195.3.
const BYTE_STEPS = [0, 1, 2, 3, 4].flatMap((power) =>
  [1, 2, 5, 10, 20, 50, 100, 200, 500].map((step) => step * 1024 ** power));

// Kinds whose values never go below zero: their value axis starts at 0.
const FROM_ZERO = new Set(["percent", "bytes_per_second", "milliseconds", "megabytes", "bytes"]);

function css(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// The number of the theme colour (--series-N) of a group's series.
function colour_number(group, index) {
  const palette = group.palette ?? [1, 2, 3, 4];
  return palette[index % palette.length];
}

// Colours come from the style sheet, so both themes are set in one place.
function theme() {
  return {
    series: [1, 2, 3, 4].map((n) => css(`--series-${n}`)),
    axis: css("--muted"),
    grid: css("--grid"),
    flagged: css("--error"),
  };
}

// The height of the time axis: two lines when a label carries the date above the clock.
function time_axis_size(_u, values) {
  return (values ?? []).some((text) => text.includes("\n")) ? 38 : 26;
}

// The width of a value axis: enough for its longest label, and at least VALUE_AXIS_PX so that
// the charts of most cards line up. uPlot asks again while the labels change with the size.
function value_axis_size(u, values, axis_index, cycle) {
  const axis = u.axes[axis_index];
  if (cycle > 1) {
    return axis._size; // settled after one more try, as uPlot asks
  }
  const longest = (values ?? []).reduce((found, text) => (text.length > found.length ? text : found), "");
  u.ctx.font = axis.font[0];
  const needed = Math.ceil(u.ctx.measureText(longest).width / devicePixelRatio) + axis.gap + 4;
  return Math.max(VALUE_AXIS_PX, needed);
}

// The indices of the values with no neighbour on either side: a line cannot show them, so
// they are drawn as dots. null when there are none.
function isolated_points(u, series_index) {
  const values = u.data[series_index];
  const found = [];
  for (let i = 0; i < values.length; i++) {
    if (values[i] !== null && (i === 0 || values[i - 1] === null) && (i === values.length - 1 || values[i + 1] === null)) {
      found.push(i);
    }
  }
  return found.length > 0 ? found : null;
}

// Records the chart's time span (seconds since the epoch) in the node's data-from and data-to,
// for a quick look from outside (and the tests).
function show_time_span(node, u) {
  set_data(node, "from", String(u.scales.x.min));
  set_data(node, "to", String(u.scales.x.max));
}

// The uPlot hooks every plot on the shared time axis has: a drag across it zooms every plot to
// the span dragged over, a double-click goes back, and the span shows in `node`'s data.
// A triangle pointing down from the top of `u`'s plot at each of `times` inside its x range,
// `size` device pixels wide each side, in the context's fill style; returns how many it drew.
export function draw_time_marks(u, times, size) {
  const { ctx, bbox } = u;
  const { min, max } = u.scales.x;
  let drawn = 0;
  for (const time of times) {
    if (time < min || time > max) {
      continue;
    }
    const x = u.valToPos(time, "x", true);
    ctx.beginPath();
    ctx.moveTo(x - size, bbox.top);
    ctx.lineTo(x + size, bbox.top);
    ctx.lineTo(x, bbox.top + size * 1.6);
    ctx.fill();
    drawn++;
  }
  return drawn;
}

export function shared_time_hooks(view, node) {
  return {
    setSelect: [(u) => {
      const { left, width: dragged } = u.select;
      if (dragged > 0) {
        view.zoom_to(u.posToVal(left, "x"), u.posToVal(left + dragged, "x"));
      }
      u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
    }],
    ready: [(u) => u.over.addEventListener("dblclick", () => view.reset_zoom())],
    setScale: [(u, key) => key === "x" && show_time_span(node, u)],
  };
}

// Sets a data attribute only when it differs: a changed attribute costs the page a style check.
function set_data(node, name, text) {
  if (node.dataset[name] !== text) {
    node.dataset[name] = text;
  }
}

// One card: its header (title, values, details) and its uPlot chart.
class ChartCard {
  constructor(group, board) {
    this.group = group;
    this.m_board = board;
    this.node = element("section", "card chart-card");
    this.node.dataset.chart = group.id;
    this.node.setAttribute("aria-label", group.title);
    const header = element("header", "chart-head");
    header.append(element("h3", "chart-title", group.title));
    this.m_when = element("span", "chart-when");
    header.append(this.m_when);
    this.node.append(header);

    this.m_values = element("ul", group.series.length > 1 ? "chart-legend" : "chart-legend single");
    this.m_value_nodes = group.series.map((series, index) => {
      const item = element("li");
      item.style.setProperty("--swatch", `var(--series-${colour_number(group, index)})`);
      if (group.series.length > 1) {
        item.append(element("span", "swatch"), element("span", "legend-label", series.label));
      }
      const value = element("span", "legend-value", "–");
      item.append(value);
      this.m_values.append(item);
      return value;
    });
    this.m_details = element("li", "chart-details");
    this.m_values.append(this.m_details);
    this.node.append(this.m_values);
    this.m_plot = element("div", "chart-plot");
    // The values the arrow keys step to are said, not shown: the header shows them already.
    const readout = element("p", "sr-only");
    this.node.append(this.m_plot, readout);
    this.m_chart = null;
    this.m_cursor_index = null;
    this.m_keys = new KeySteps(this.m_plot, readout, {
      span: () => this.m_visible_span(),
      words: (index) => this.m_point_words(index),
      on_step: (index) => this.m_put_cursor(index),
      on_leave: () => this.m_chart?.setCursor({ left: -10, top: -10 }),
    });
    this.m_keys.describe(group.title);
    this.m_plot.addEventListener("focus", () => this.m_describe());
    this.m_resize = new ResizeObserver(() => this.fit());
    this.m_resize.observe(this.m_plot);
    // A chart scrolled out of view is not redrawn until it comes back.
    this.m_visible = true;
    this.m_stale = false;
    this.m_seen = new IntersectionObserver(([entry]) => {
      this.m_visible = entry.isIntersecting;
      if (this.m_visible && this.m_stale) {
        this.update(true);
      }
    });
    this.m_seen.observe(this.node);
  }

  // Creates the uPlot chart, `width` pixels wide (by default, its place in the document's).
  build(colours, width = this.plot_width()) {
    this.m_chart?.destroy();
    const { group } = this;
    const format = (value) => format_value(group.kind, value);
    const from_zero = FROM_ZERO.has(group.kind);
    const y_range = group.range
      ? () => group.range
      : (_u, min, max) => {
          if (min === null || max === null) {
            return [0, 1];
          }
          // A line of zeros gets a range of its own; tiny values keep theirs.
          const pad = Math.max((max - min) * 0.1, Math.abs(max) * 0.02) || 1;
          return [from_zero ? 0 : min - pad, max + pad];
        };
    const view = this.m_board.view;
    const colour = (index) => colours.series[colour_number(group, index) - 1];
    const banded = this.m_banded();
    const options = {
      width: Math.max(120, width),
      height: PLOT_HEIGHT,
      legend: { show: false },
      cursor: {
        sync: { key: SYNC_KEY },
        drag: { x: true, y: false, setScale: false },
        points: { size: 6 },
      },
      scales: {
        x: { time: true, range: (_u, min, max) => view.x_range(min, max) },
        y: { range: y_range },
      },
      axes: [
        {
          stroke: colours.axis, font: FONT, size: time_axis_size, space: 64, gap: 6, incrs: TIME_STEPS,
          grid: { stroke: colours.grid, width: 1 }, ticks: { show: false },
          values: (_u, splits, _axis, _space, step) => time_labels(splits, step),
        },
        {
          stroke: colours.axis, font: FONT, size: value_axis_size, space: 28, gap: 4,
          grid: { stroke: colours.grid, width: 1 }, ticks: { show: false },
          values: (_u, splits) => splits.map(format),
          ...(group.kind === "bytes_per_second" ? { incrs: BYTE_STEPS } : {}),
        },
      ],
      series: [
        {},
        ...group.series.map((series, index) => ({
          label: series.label,
          stroke: colour(index),
          width: 1.5,
          fill: group.series.length === 1 && !banded ? `${colour(0)}22` : undefined,
          points: { show: false, size: 5, filter: isolated_points },
        })),
        // The lowest and highest value of each bucket, drawn only as the band between them.
        ...(banded ? group.series.flatMap((series) => [
          { label: `${series.label} lowest`, stroke: "transparent", width: 0, points: { show: false } },
          { label: `${series.label} highest`, stroke: "transparent", width: 0, points: { show: false } },
        ]) : []),
      ],
      bands: banded ? group.series.map((_series, index) => {
        const low = 1 + group.series.length + index * 2;
        return { series: [low + 1, low], fill: `${colour(index)}33` };
      }) : [],
      hooks: {
        draw: [(u) => this.m_draw_anomalies(u, colours.flagged)],
        setCursor: [(u) => {
          this.m_cursor_index = u.cursor.idx ?? null;
          this.show_values();
        }],
        ...shared_time_hooks(view, this.node),
      },
    };
    const data = this.data();
    this.m_chart = new uPlot(options, data, this.m_plot);
    this.m_drawn_until = data[0].length > 0 ? data[0][data[0].length - 1] : null;
    this.m_width = options.width;
  }

  // A triangle at the top of the plot at each time one of this card's members was flagged as
  // unusual (anomaly_lane.js); their count goes in the card's data-anomalies.
  m_draw_anomalies(u, colour) {
    const size = 4 * devicePixelRatio;
    let drawn = 0;
    u.ctx.save();
    u.ctx.fillStyle = colour;
    for (const series of this.group.answer ? [] : this.group.series) {
      drawn += draw_time_marks(u, this.m_board.anomaly_marks.get(series.key) ?? [], size);
    }
    u.ctx.restore();
    set_data(this.node, "anomalies", String(drawn));
  }

  // The store this card's series come from.
  m_store() {
    return this.group.answer ? this.m_board.answers : this.m_board.store;
  }

  // Whether the board has bucket bounds for this card's series (readings only).
  m_banded() {
    return !this.group.answer && this.m_board.bounds !== null;
  }

  data() {
    const keys = this.group.series.map((series) => series.key);
    const data = this.m_store().data(keys);
    if (this.m_banded()) {
      const { low, high } = this.m_board.bounds;
      for (const key of keys) {
        data.push(low.aligned(key, data[0]), high.aligned(key, data[0]));
      }
    }
    return data;
  }

  // Shows the values under the cursor, or else the newest ones (with their time when the
  // newest reading lacks them), and the details.
  show_values() {
    const { reading } = this.m_board;
    const store = this.m_store();
    const index = this.m_cursor_index;
    const hovering = index !== null && index < store.times.length;
    let old_time = null;
    this.group.series.forEach((series, i) => {
      let value;
      let old = false;
      if (hovering) {
        value = store.columns.get(series.key)?.[index];
      } else {
        const latest = store.latest(series.key);
        value = latest?.value;
        old = latest !== null && latest.time < store.last_time();
        if (old) {
          old_time = Math.max(old_time ?? 0, latest.time);
        }
      }
      const node = this.m_value_nodes[i];
      set_text(node, value === null || value === undefined ? "–" : format_value(this.group.kind, value));
      set_class(node, "old", old);
    });
    set_text(this.m_when, hovering ? clock(store.times[index]) : old_time !== null ? `at ${clock(old_time)}` : "");
    const details = (this.group.details ?? [])
      .filter((key) => !this.group.answer && reading && key in reading)
      .map((key) => {
        const { label, kind } = describe_key(key);
        return `${label}: ${format_value(kind, reading[key])}`;
      });
    set_text(this.m_details, details.join(" · "));
    set_hidden(this.m_details, details.length === 0);
  }

  // Takes the store's data; redraws the plot when `force`, or when the newest point is at least
  // a pixel further right than the one last drawn and the last redraw is REDRAW_MS old. A line
  // of 15 minutes in a plot of 250 pixels moves a pixel every 3.6 s: redrawing it every second
  // would cost three times as much for the same picture; in the first minutes, when the axis
  // spans one minute, the line waits at most REDRAW_MS. On screen the header's values and the
  // card's data attributes change with the line, in the same frame: whatever changes on screen
  // costs the window a frame (a paint and a composite of the page), however small the change.
  // Off screen they follow every reading, which costs no frame.
  update(force = false) {
    const data = this.data();
    this.m_stale = !this.m_visible;
    const due = performance.now() - (this.m_drawn_at ?? -Infinity) >= REDRAW_MS;
    const redraw = !this.m_stale && this.m_chart !== null && (force || (due && this.m_moved_a_pixel(data[0])));
    if (redraw) {
      this.m_chart.setData(data);
      this.m_drawn_until = data[0].length > 0 ? data[0][data[0].length - 1] : null;
      this.m_drawn_at = performance.now();
      this.m_describe();
    }
    if (!redraw && !force && !this.m_stale && this.m_chart !== null) {
      return;
    }
    // How many points the first series has, since when, and whether it has a band, for a quick
    // look from outside (and the tests).
    set_data(this.node, "banded", String(this.m_banded()));
    set_data(this.node, "points", String(data[1].reduce((count, value) => count + (value === null ? 0 : 1), 0)));
    const first = data[1].findIndex((value) => value !== null);
    set_data(this.node, "oldest", first < 0 ? "" : String(data[0][first]));
    this.show_values();
  }

  // The first and last index of the points within the time range on screen.
  m_visible_span() {
    const { times } = this.m_store();
    if (this.m_chart === null || times.length === 0) {
      return [0, -1];
    }
    const { min, max } = this.m_chart.scales.x;
    let first = 0;
    while (first < times.length && times[first] < min) {
      first++;
    }
    let last = times.length - 1;
    while (last >= first && times[last] > max) {
      last--;
    }
    return [first, last];
  }

  // "12:03:04: 12.3 %", or with each series' name when there are several.
  m_point_words(index) {
    const store = this.m_store();
    const values = this.group.series.map((series) => {
      const value = store.columns.get(series.key)?.[index];
      const text = value === null || value === undefined ? "no value" : format_value(this.group.kind, value);
      return this.group.series.length > 1 ? `${series.label} ${text}` : text;
    });
    return `${moment(store.times[index], this.m_board.view.range_s)}: ${values.join(", ")}`;
  }

  // The cursor on point `index`, as a hover would put it: the header shows its values, and the
  // other plots' cursors follow.
  m_put_cursor(index) {
    const u = this.m_chart;
    const store = this.m_store();
    const value = this.group.series.map((series) => store.columns.get(series.key)?.[index])
      .find((candidate) => candidate !== null && candidate !== undefined);
    const top = value === undefined ? u.bbox.height / devicePixelRatio / 2 : u.valToPos(value, "y");
    u.setCursor({ left: u.valToPos(store.times[index], "x"), top });
  }

  // What the chart says as a whole: its name and time range, then each series' newest, lowest
  // and highest value on screen.
  m_describe() {
    if (this.m_chart === null) {
      return;
    }
    const store = this.m_store();
    const [first, last] = this.m_visible_span();
    const { min, max } = this.m_chart.scales.x;
    const range = this.m_board.view.range_s;
    const format = (value) => format_value(this.group.kind, value);
    const parts = this.group.series.map((series) => {
      const column = store.columns.get(series.key) ?? [];
      let low = null;
      let high = null;
      let latest = null;
      for (let i = first; i <= last; i++) {
        const value = column[i];
        if (value === null || value === undefined || Number.isNaN(value)) {
          continue;
        }
        low = low === null || value < low ? value : low;
        high = high === null || value > high ? value : high;
        latest = value;
      }
      const name = this.group.series.length > 1 ? `${series.label}: ` : "";
      return latest === null ? `${name}no values`
        : `${name}latest ${format(latest)}, lowest ${format(low)}, highest ${format(high)}`;
    });
    this.m_keys.describe(`${this.group.title}, ${moment(min, range)} to ${moment(max, range)}. ${parts.join("; ")}. ` +
      "Arrow keys step through the values.");
  }

  m_moved_a_pixel(times) {
    const newest = times.length > 0 ? times[times.length - 1] : null;
    if (newest === null || this.m_drawn_until === null || this.m_drawn_until === undefined) {
      return true;
    }
    const { min, max } = this.m_chart.scales.x;
    const seconds_a_pixel = (max - min) / Math.max(1, this.m_chart.bbox.width / devicePixelRatio);
    return !(newest - this.m_drawn_until < seconds_a_pixel);
  }

  plot_width() {
    return this.m_plot.clientWidth;
  }

  fit() {
    const width = this.plot_width();
    if (this.m_chart && width > 0 && width !== this.m_width) {
      this.m_width = width;
      this.m_chart.setSize({ width, height: PLOT_HEIGHT });
    }
  }

  destroy() {
    this.m_resize.disconnect();
    this.m_seen.disconnect();
    this.m_chart?.destroy();
    this.node.remove();
  }
}

// All chart cards in `container`. `store` is the readings' SeriesStore, `answers` the one of the
// answers' numeric members; `choice` the ChannelChoice, which says which serial channels have a
// chart; `view` the TimeView. Which stores are shown changes with the range (show_stores).
export class ChartBoard {
  constructor(container, { store, answers, choice, view }) {
    this.container = container;
    this.store = store;
    this.answers = answers;
    this.bounds = null; // { low, high }: SeriesStores of bucket minimums and maximums, or null
    this.view = view;
    this.with_loopback = false; // whether the Network chart shows the loopback traffic too
    this.m_choice = choice;
    this.reading = null;
    this.anomaly_marks = new Map(); // member -> times it was flagged as unusual
    this.m_cards = new Map(); // group id -> ChartCard
    this.m_signature = "";
    this.m_colours = theme();
    this.m_unbuilt = new Set(); // cards waiting for their charts, in display order
    this.m_build_timer = null;
    matchMedia("(prefers-color-scheme: light)").addEventListener("change", () => this.restyle());
  }

  // Shows other stores (another range): `bounds` is { low, high } for bucketed history, or null.
  show_stores(store, answers, bounds) {
    const banding_changed = (bounds === null) !== (this.bounds === null);
    this.store = store;
    this.answers = answers;
    this.bounds = bounds;
    if (banding_changed) {
      this.m_signature = ""; // the charts get or lose their band series
      for (const card of this.m_cards.values()) {
        card.destroy();
      }
      this.m_cards.clear();
    }
    this.update(this.reading, { force: true });
  }

  // Brings the cards in line with the stores and redraws them. `reading` is the newest reading,
  // for the details beside the charts. Skipped while the page is not visible (call again then),
  // and while the view is paused unless `force`.
  update(reading, { force = false } = {}) {
    this.reading = reading;
    if (document.hidden || (this.view.paused && !force)) {
      return;
    }
    const groups = [
      ...chart_groups(this.store.keys().filter((key) => this.m_choice.keeps(key)), {
        with_loopback: this.with_loopback,
      }),
      ...answer_groups(this.answers.keys()),
    ];
    const signature = groups.map((group) => `${group.id}:${group.series.map((s) => s.key)}`).join("|");
    if (signature !== this.m_signature) {
      this.m_signature = signature;
      this.m_rebuild(groups);
    }
    for (const card of this.m_cards.values()) {
      card.update(force);
    }
  }

  // Marks the times each member was flagged as unusual on its chart: Map member -> [time, ...].
  set_anomaly_marks(marks) {
    const text = JSON.stringify([...marks]);
    if (text !== this.m_marks_text) {
      this.m_marks_text = text;
      this.anomaly_marks = marks;
      this.update(this.reading, { force: true });
    }
  }

  // Redraws with the colours of the current theme.
  restyle() {
    this.m_colours = theme();
    this.m_build_soon(this.m_cards.values());
  }

  m_build_soon(cards) {
    for (const card of cards) {
      this.m_unbuilt.add(card);
    }
    this.m_build_timer ??= setTimeout(() => this.m_build_turn(), 0);
  }

  m_build_turn() {
    this.m_build_timer = null;
    const start = performance.now();
    // The grid's columns are all of one width: measured once, instead of a layout per chart.
    let width = null;
    for (const card of this.m_unbuilt) {
      if (performance.now() - start > BUILD_TURN_MS) {
        this.m_build_timer = setTimeout(() => this.m_build_turn(), 0);
        return;
      }
      this.m_unbuilt.delete(card);
      if (this.m_cards.get(card.group.id) === card) {
        width ??= card.plot_width();
        card.build(this.m_colours, width);
      }
    }
  }

  m_rebuild(groups) {
    const wanted = new Map(groups.map((group) => [group.id, group]));
    for (const [id, card] of this.m_cards) {
      const group = wanted.get(id);
      if (!group || group.series.map((s) => s.key).join() !== card.group.series.map((s) => s.key).join()) {
        card.destroy();
        this.m_cards.delete(id);
      }
    }
    for (const group of groups) {
      let card = this.m_cards.get(group.id);
      if (!card) {
        card = new ChartCard(group, this);
        this.m_cards.set(group.id, card);
        this.container.append(card.node);
        this.m_build_soon([card]);
      } else {
        this.container.append(card.node); // keeps the display order
      }
    }
  }
}
