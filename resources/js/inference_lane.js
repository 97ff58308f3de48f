// The inference lane: a strip along the charts' time axis with one mark per inference result the
// agent stored, coloured by its verdict (the agent's, in the range answer's lane; verdict.js for
// a result that came since), and a triangle above it for each alert that fired. On long ranges
// the agent counts the results by bucket: each bucket is one mark, its colours stacked by their
// share. It is a uPlot chart of its own so that it shares the charts' cursor, zoom and time
// range; hovering (or the arrow keys, once the lane has the focus) names the result nearest.
import { SYNC_KEY, draw_time_marks, shared_time_hooks } from "./charts.js";
import { element, set_hidden, set_text } from "./dom.js";
import { KeySteps } from "./key_steps.js";
import { alert_processes_text } from "./process_rows.js";
import { TIME_STEPS, time_labels } from "./time_view.js";
import { moment, plain } from "./units.js";
import { VERDICT_NAMES, main_members, verdict } from "./verdict.js";

// The strip of marks and the alerts' triangles above it, whatever room the time labels take.
const BAR_PX = 20;
const ALERT_PX = 9;
const VALUE_AXIS_PX = 62; // as wide as the charts' value axes, so the times line up
const FONT = '11px system-ui, -apple-system, "Segoe UI", sans-serif';
const KINDS = ["normal", "attention", "other", "error"];
const COLOUR_OF = { normal: "--ok", attention: "--warn", other: "--muted", error: "--error" };
const COUNT_WORDS = { normal: "normal", attention: "needing attention", error: "error", other: "other answer" };
const PLURAL = { error: "errors", other: "other answers" };

function css(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// The size of the time axis below the strip: two lines when the labels carry a date.
function axis_size(values) {
  return (values ?? []).some((text) => text.includes("\n")) ? 34 : 22;
}

// "250 results: 240 normal, 10 needing attention (4 %)".
export function bucket_words(counts) {
  const total = KINDS.reduce((sum, kind) => sum + counts[kind], 0);
  const parts = KINDS.filter((kind) => counts[kind] > 0).map((kind) => {
    const share = kind === "normal" ? "" : ` (${plain((100 * counts[kind]) / total, 2)} %)`;
    return `${counts[kind]} ${counts[kind] === 1 ? COUNT_WORDS[kind] : PLURAL[kind] ?? COUNT_WORDS[kind]}${share}`;
  });
  return `${total} ${total === 1 ? "result" : "results"}: ${parts.join(", ")}`;
}

export class InferenceLane {
  // `node` is the lane's card; `view` the TimeView.
  constructor(node, view) {
    this.node = node;
    this.view = view;
    // { time, kind, result?, numbers? } for a result, { time, span, counts, numbers } for a
    // bucket of results; oldest first.
    this.results = [];
    this.alerts = []; // { time, rule, value }, oldest first
    this.m_chart = null;
    this.m_hover = element("p", "lane-hover muted");
    this.m_plot = element("div", "lane-plot");
    this.m_keys = new KeySteps(this.m_plot, this.m_hover, {
      span: () => [0, this.results.length - 1],
      words: (index) => this.m_words(this.results[index]),
    });
    const legend = element("ul", "lane-legend");
    legend.setAttribute("aria-label", "What the colours mean");
    for (const kind of KINDS) {
      const item = element("li", `verdict-${kind}`);
      item.append(element("span", "lane-swatch"), element("span", "", VERDICT_NAMES[kind]));
      legend.append(item);
    }
    const alert_item = element("li", "lane-alert");
    alert_item.append(element("span", "lane-swatch"), element("span", "", "Alert fired"));
    legend.append(alert_item);
    node.append(legend, this.m_plot, this.m_hover);
    this.m_width = 0;
    this.m_height = 0;
    new ResizeObserver(() => this.fit()).observe(this.m_plot);
    matchMedia("(prefers-color-scheme: light)").addEventListener("change", () => this.build());
  }

  // Puts `entries` (lane entries, oldest first: see `results`) on the lane in place of the ones
  // there; an entry with a `result` and no `kind` takes the result's verdict.
  set_results(entries) {
    this.results = entries.map((entry) => (entry.kind === undefined && entry.span === undefined
      ? { ...entry, kind: verdict(entry.result).kind } : entry));
    this.m_keys.reset();
    this.update();
  }

  add_result(time, result) {
    this.results.push({ time, result, kind: verdict(result).kind });
    this.update();
  }

  set_alerts(alerts) {
    this.alerts = alerts;
    this.update();
  }

  // Drops the results older than `oldest` (the live range slides on).
  trim(oldest) {
    let drop = 0;
    while (drop < this.results.length && this.results[drop].time < oldest) {
      drop++;
    }
    this.results.splice(0, drop);
  }

  data() {
    const times = this.results.map((entry) => entry.time);
    return [times, times.map(() => 0.5)];
  }

  build() {
    this.m_chart?.destroy();
    const width = Math.max(120, this.m_plot.clientWidth);
    const colours = Object.fromEntries(KINDS.map((kind) => [kind, css(COLOUR_OF[kind])]));
    const alert_colour = css("--error");
    const axis = css("--muted");
    const view = this.view;
    const options = {
      width,
      height: this.m_lane_height(),
      legend: { show: false },
      cursor: { sync: { key: SYNC_KEY }, drag: { x: true, y: false, setScale: false }, points: { show: false } },
      scales: { x: { time: true, range: (_u, min, max) => view.x_range(min, max) }, y: { range: [0, 1] } },
      axes: [
        {
          stroke: axis, font: FONT, size: (_u, values) => axis_size(values),
          space: 64, gap: 4, incrs: TIME_STEPS, grid: { show: false }, ticks: { show: false },
          values: (_u, splits, _axis, _space, step) => time_labels(splits, step),
        },
        { size: VALUE_AXIS_PX, grid: { show: false }, ticks: { show: false }, values: () => [] },
      ],
      series: [{}, { stroke: "transparent", width: 0, points: { show: false } }],
      hooks: {
        draw: [(u) => this.m_draw(u, colours, alert_colour)],
        setCursor: [(u) => this.m_show_hover(u)],
        ...shared_time_hooks(view, this.node),
      },
    };
    this.m_width = width;
    this.m_height = options.height;
    this.m_chart = new uPlot(options, this.data(), this.m_plot);
  }

  // Room for the strip, the alerts and the time labels.
  m_lane_height() {
    // uPlot keeps some room of its own around the plot.
    // Two lines of labels are room enough for any range or zoom.
    return ALERT_PX + BAR_PX + axis_size(["\n"]) + 20;
  }

  // Redraws; skipped while the page is hidden or the view paused unless `force`.
  update({ force = false } = {}) {
    set_hidden(this.node, this.results.length === 0 && this.alerts.length === 0);
    if (this.node.hidden || document.hidden || (this.view.paused && !force)) {
      return;
    }
    if (this.m_chart === null) {
      this.build();
    } else if (force || this.m_changed()) {
      this.fit();
      this.m_chart.setData(this.data());
    }
    this.m_drawn = { results: this.results.length, last: this.results.at(-1)?.time, alerts: this.alerts.length };
    this.m_describe();
  }

  // Whether a redraw would show something new: other results or alerts, or a time axis that
  // moved by a pixel or more.
  m_changed() {
    const drawn = this.m_drawn;
    if (!drawn || drawn.results !== this.results.length || drawn.last !== this.results.at(-1)?.time ||
        drawn.alerts !== this.alerts.length) {
      return true;
    }
    const { min, max } = this.m_chart.scales.x;
    const [, end] = this.view.x_range(min, max);
    const seconds_a_pixel = (max - min) / Math.max(1, this.m_chart.bbox.width / devicePixelRatio);
    return !(Math.abs(end - max) < seconds_a_pixel);
  }

  fit() {
    const width = this.m_plot.clientWidth;
    const height = this.m_lane_height();
    if (this.m_chart && width > 0 && (width !== this.m_width || height !== this.m_height)) {
      this.m_width = width;
      this.m_height = height;
      this.m_chart.setSize({ width, height });
    }
  }

  // One bar per result in the visible range, in its verdict's colour, or one per bucket with its
  // colours stacked; a triangle per alert. What was drawn goes in data attributes, for a quick
  // look from outside (and the tests).
  m_draw(u, colours, alert_colour) {
    const { ctx, bbox } = u;
    const { min, max } = u.scales.x;
    const ratio = devicePixelRatio;
    const counts = Object.fromEntries(KINDS.map((kind) => [kind, 0]));
    const bar_width = Math.max(2, Math.round(3 * ratio));
    const top = bbox.top + ALERT_PX * ratio;
    const height = Math.min(BAR_PX * ratio, bbox.top + bbox.height - top);
    let marks = 0;
    ctx.save();
    for (const entry of this.results) {
      const end = entry.time + (entry.span ?? 0);
      if (end < min || entry.time > max) {
        continue;
      }
      marks++;
      const x = Math.round(u.valToPos(Math.max(entry.time, min), "x", true));
      if (entry.span === undefined) {
        ctx.fillStyle = colours[entry.kind];
        ctx.fillRect(x - bar_width / 2, top, bar_width, height);
        counts[entry.kind]++;
        continue;
      }
      // A bucket: its kinds stacked from the bottom, each by its share of the bucket's results.
      const width = Math.max(bar_width, Math.round(u.valToPos(Math.min(end, max), "x", true)) - x - 1);
      const total = KINDS.reduce((sum, kind) => sum + entry.counts[kind], 0);
      let bottom = top + height;
      for (const kind of ["normal", "other", "error", "attention"]) {
        if (entry.counts[kind] === 0) {
          continue;
        }
        // A share too small to see still gets a pixel or two.
        const part = Math.max(2 * ratio, (height * entry.counts[kind]) / total);
        ctx.fillStyle = colours[kind];
        ctx.fillRect(x, Math.max(top, bottom - part), width, Math.min(part, bottom - top));
        bottom -= part;
        counts[kind] += entry.counts[kind];
      }
    }
    ctx.fillStyle = alert_colour;
    const alerts = draw_time_marks(u, this.alerts.map((alert) => alert.time), 5 * ratio);
    ctx.restore();
    const root = u.root;
    root.dataset.marks = String(marks);
    root.dataset.verdicts = JSON.stringify(counts);
    root.dataset.alerts = String(alerts);
    root.dataset.barHeight = String(Math.round(height / ratio));
  }

  // The words for one entry: its time, verdict and main members, or a bucket's counts.
  m_words(entry) {
    const range = this.view.range_s;
    if (entry.span !== undefined) {
      return `${moment(entry.time, range)} to ${moment(entry.time + entry.span, range)}: ${bucket_words(entry.counts)}`;
    }
    const members = entry.result !== undefined ? main_members(entry.result).map(([key, text]) => `${key}: ${text}`)
      : Object.entries(entry.numbers ?? {}).slice(0, 3).map(([key, value]) => `${key}: ${plain(value, 4)}`);
    return `${moment(entry.time, range)} ${VERDICT_NAMES[entry.kind]}${members.length ? ` (${members.join(", ")})` : ""}`;
  }

  // The result nearest the cursor (within a few pixels), or the bucket under it, or the alert.
  m_show_hover(u) {
    const left = u.cursor.left;
    if (left === undefined || left < 0) {
      if (this.m_keys.index === null) {
        set_text(this.m_hover, "");
      }
      return;
    }
    const time = u.posToVal(left, "x");
    const span = (u.scales.x.max - u.scales.x.min) / Math.max(1, u.bbox.width / devicePixelRatio) * 6;
    const near = (entry) => Math.abs(entry.time - time) <= span;
    const alert = this.alerts.find(near);
    const result = this.results.find((entry) => entry.span !== undefined && time >= entry.time && time < entry.time + entry.span) ??
      this.results.filter((entry) => entry.span === undefined && near(entry))
        .sort((a, b) => Math.abs(a.time - time) - Math.abs(b.time - time))[0];
    const parts = [];
    if (result) {
      parts.push(this.m_words(result));
    }
    if (alert) {
      const processes = alert_processes_text(alert.processes);
      parts.push(`Alert at ${moment(alert.time, this.view.range_s)}: ${alert.rule}${alert.value ? ` (${alert.value})` : ""}` +
        (processes ? `. ${processes}` : ""));
    }
    set_text(this.m_hover, parts.join(" · "));
  }

  // What a screen reader says of the lane as a whole.
  m_describe() {
    const counts = { normal: 0, attention: 0, error: 0, other: 0 };
    for (const entry of this.results) {
      if (entry.span === undefined) {
        counts[entry.kind]++;
      } else {
        KINDS.forEach((kind) => { counts[kind] += entry.counts[kind]; });
      }
    }
    this.m_keys.describe(`Inference results on this range: ${bucket_words(counts)}. ${this.alerts.length} alerts. ` +
      "Arrow keys step through them.");
  }
}
