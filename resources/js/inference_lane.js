// The inference lane: a strip along the charts' time axis with one mark per inference result,
// coloured by its verdict (verdict.js), and a triangle above it for each alert that fired. It is
// a uPlot chart of its own so that it shares the charts' cursor, zoom and time range; hovering
// names the result nearest the cursor.
import { SYNC_KEY, shared_time_hooks } from "./charts.js";
import { element, set_text } from "./dom.js";
import { alert_processes_text } from "./process_rows.js";
import { TIME_STEPS, time_labels } from "./time_view.js";
import { clock } from "./units.js";
import { VERDICT_NAMES, main_members, verdict } from "./verdict.js";

const LANE_HEIGHT = 54;
const VALUE_AXIS_PX = 62; // as wide as the charts' value axes, so the times line up
const FONT = '11px system-ui, -apple-system, "Segoe UI", sans-serif';
const KINDS = ["normal", "attention", "other", "error", "unknown"];
const COLOUR_OF = { normal: "--ok", attention: "--warn", other: "--muted", error: "--error", unknown: "--muted" };
// An inference whose result the page was not given (a long range holds only the newest ones):
// a short tick, not a bar.
const LANE_NAMES = { ...VERDICT_NAMES, unknown: "Result not loaded" };

// The kind of a lane entry: its verdict, or "unknown" for a time without its result.
function kind_of(entry) {
  return entry.result === undefined ? "unknown" : verdict(entry.result).kind;
}

function css(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// The results (oldest first) and, for each inference time (oldest first) with no result within
// SAME_RESULT_S, an entry without a result: the range answer carries only the newest results.
const SAME_RESULT_S = 2;
export function with_unloaded(kept, times) {
  const entries = [];
  let next = 0;
  for (const time of times.map(Number).filter(Number.isFinite)) {
    while (next < kept.length && kept[next].time < time - SAME_RESULT_S) {
      entries.push(kept[next++]);
    }
    if (!(next < kept.length && Math.abs(kept[next].time - time) <= SAME_RESULT_S)) {
      entries.push({ time, result: undefined });
    }
  }
  entries.push(...kept.slice(next));
  return entries;
}

export class InferenceLane {
  // `node` is the lane's card; `view` the TimeView.
  constructor(node, view) {
    this.node = node;
    this.view = view;
    this.results = []; // { time, result, kind }, oldest first
    this.alerts = []; // { time, rule, value }, oldest first
    this.m_chart = null;
    this.m_hover = element("p", "lane-hover muted");
    this.m_plot = element("div", "lane-plot");
    const legend = element("ul", "lane-legend");
    legend.setAttribute("aria-label", "What the colours mean");
    for (const kind of KINDS) {
      const item = element("li", `verdict-${kind}`);
      item.append(element("span", "lane-swatch"), element("span", "", LANE_NAMES[kind]));
      legend.append(item);
    }
    const alert_item = element("li", "lane-alert");
    alert_item.append(element("span", "lane-swatch"), element("span", "", "Alert fired"));
    legend.append(alert_item);
    node.append(legend, this.m_plot, this.m_hover);
    this.m_width = 0;
    new ResizeObserver(() => this.fit()).observe(this.m_plot);
    matchMedia("(prefers-color-scheme: light)").addEventListener("change", () => this.build());
  }

  // Puts `results` ({ time, result }, oldest first; no result: an inference whose result was
  // not loaded) on the lane in place of the ones there.
  set_results(results) {
    this.results = results.map((entry) => ({ time: entry.time, result: entry.result, kind: kind_of(entry) }));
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
      height: LANE_HEIGHT,
      legend: { show: false },
      cursor: { sync: { key: SYNC_KEY }, drag: { x: true, y: false, setScale: false }, points: { show: false } },
      scales: { x: { time: true, range: (_u, min, max) => view.x_range(min, max) }, y: { range: [0, 1] } },
      axes: [
        {
          stroke: axis, font: FONT, size: (_u, values) => ((values ?? []).some((t) => t.includes("\n")) ? 34 : 22),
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
    this.m_chart = new uPlot(options, this.data(), this.m_plot);
  }

  // Redraws; skipped while the page is hidden or the view paused unless `force`.
  update({ force = false } = {}) {
    this.node.hidden = this.results.length === 0 && this.alerts.length === 0;
    if (this.node.hidden || document.hidden || (this.view.paused && !force)) {
      return;
    }
    if (this.m_chart === null) {
      this.build();
    } else if (force || this.m_changed()) {
      this.m_chart.setData(this.data());
    }
    this.m_drawn = { results: this.results.length, last: this.results.at(-1)?.time, alerts: this.alerts.length };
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
    if (this.m_chart && width > 0 && width !== this.m_width) {
      this.m_width = width;
      this.m_chart.setSize({ width, height: LANE_HEIGHT });
    }
  }

  // One bar per result in the visible range, in its verdict's colour; a triangle per alert. The
  // counts drawn go in data attributes, for a quick look from outside (and the tests).
  m_draw(u, colours, alert_colour) {
    const { ctx, bbox } = u;
    const { min, max } = u.scales.x;
    const ratio = devicePixelRatio;
    const counts = Object.fromEntries(KINDS.map((kind) => [kind, 0]));
    const bar_width = Math.max(2, Math.round(3 * ratio));
    const top = bbox.top + bbox.height * 0.3;
    const height = bbox.height * 0.7;
    ctx.save();
    for (const { time, kind } of this.results) {
      if (time < min || time > max) {
        continue;
      }
      const x = Math.round(u.valToPos(time, "x", true));
      ctx.fillStyle = colours[kind];
      if (kind === "unknown") {
        ctx.fillRect(x - ratio / 2, top + height * 0.6, Math.max(1, ratio), height * 0.4);
      } else {
        ctx.fillRect(x - bar_width / 2, top, bar_width, height);
      }
      counts[kind]++;
    }
    let alerts = 0;
    ctx.fillStyle = alert_colour;
    const size = 5 * ratio;
    for (const { time } of this.alerts) {
      if (time < min || time > max) {
        continue;
      }
      const x = u.valToPos(time, "x", true);
      ctx.beginPath();
      ctx.moveTo(x - size, bbox.top);
      ctx.lineTo(x + size, bbox.top);
      ctx.lineTo(x, bbox.top + size * 1.6);
      ctx.fill();
      alerts++;
    }
    ctx.restore();
    const root = u.root;
    root.dataset.marks = String(KINDS.reduce((sum, kind) => sum + counts[kind], 0));
    root.dataset.verdicts = JSON.stringify(counts);
    root.dataset.alerts = String(alerts);
  }

  // The result nearest the cursor (within a few pixels), or the alert there.
  m_show_hover(u) {
    const left = u.cursor.left;
    if (left === undefined || left < 0) {
      set_text(this.m_hover, "");
      return;
    }
    const time = u.posToVal(left, "x");
    const span = (u.scales.x.max - u.scales.x.min) / Math.max(1, u.bbox.width / devicePixelRatio) * 6;
    const near = (entry) => Math.abs(entry.time - time) <= span;
    const alert = this.alerts.find(near);
    const result = this.results.filter(near).sort((a, b) => Math.abs(a.time - time) - Math.abs(b.time - time))[0];
    const parts = [];
    if (result && result.kind === "unknown") {
      parts.push(`${clock(result.time)} inference (its result is not among the newest loaded)`);
    } else if (result) {
      const members = main_members(result.result).map(([key, text]) => `${key}: ${text}`).join(", ");
      parts.push(`${clock(result.time)} ${VERDICT_NAMES[result.kind]}${members ? ` (${members})` : ""}`);
    }
    if (alert) {
      const processes = alert_processes_text(alert.processes);
      parts.push(`Alert at ${clock(alert.time)}: ${alert.rule}${alert.value ? ` (${alert.value})` : ""}` +
        (processes ? `. ${processes}` : ""));
    }
    set_text(this.m_hover, parts.join(" · "));
  }
}
