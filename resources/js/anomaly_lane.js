// The device's own verdicts (GET /api/anomalies): a strip along the charts' time axis with the
// anomaly score of every point as a bar, coloured as it nears and passes the threshold, a mark
// above each flagged spell, the explanation of the spell nearest the cursor, the newest spells
// as a list (click one to read it whole), and while members are still learning what is usual,
// a line saying so. It is a uPlot chart of its own so that it shares the charts' cursor, zoom
// and time range. The card is hidden while local detection is off.
import { SYNC_KEY, draw_time_marks, shared_time_hooks } from "./charts.js";
import { element, set_hidden, set_text } from "./dom.js";
import { RATES } from "./reading_catalog.js";
import { TIME_STEPS, time_labels } from "./time_view.js";
import { clock } from "./units.js";

const LANE_HEIGHT = 54;
const VALUE_AXIS_PX = 62; // as wide as the charts' value axes, so the times line up
const FONT = '11px system-ui, -apple-system, "Segoe UI", sans-serif';
const LISTED = 5; // the newest flagged spells listed under the strip
// Readings a member learns from before it is scored (the agent's warm-up).
export const WARMUP_READINGS = 300;

function css(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// Only the flagged entries with a time and an object of members, oldest first.
export function checked_flagged(flagged) {
  return (Array.isArray(flagged) ? flagged : [])
    .filter((entry) => entry !== null && typeof entry === "object" && Number.isFinite(Number(entry.time)) &&
      entry.members !== null && typeof entry.members === "object")
    .map((entry) => ({
      time: Number(entry.time),
      score: Number(entry.score) || 0,
      members: entry.members,
      explanation: String(entry.explanation ?? ""),
    }))
    .sort((a, b) => a.time - b.time);
}

// The times at which each member was flagged: Map series key -> [time, ...], for the marks on
// that member's chart. A counter is scored as its rate, which is what its chart draws.
export function anomaly_marks(flagged) {
  const marks = new Map();
  for (const entry of flagged) {
    for (const member of Object.keys(entry.members)) {
      const name = RATES.get(member) ?? member;
      if (!marks.has(name)) {
        marks.set(name, []);
      }
      marks.get(name).push(entry.time);
    }
  }
  return marks;
}

// What the page says while members learn: "" when none does.
export function learning_text(names) {
  if (names.length === 0) {
    return "";
  }
  const shown = names.length > 4 ? `${names.slice(0, 4).join(", ")} and ${names.length - 4} more`
    : names.length === 1 ? names[0] : `${names.slice(0, -1).join(", ")} and ${names.at(-1)}`;
  return `Learning what is usual for ${shown}: no flags for a member before it has ` +
    `${WARMUP_READINGS} readings.`;
}

// The flagged entry nearest `time` within `span` seconds, or null.
export function nearest_flagged(flagged, time, span) {
  let best = null;
  for (const entry of flagged) {
    const distance = Math.abs(entry.time - time);
    if (distance <= span && (best === null || distance < Math.abs(best.time - time))) {
      best = entry;
    }
  }
  return best;
}

export class AnomalyLane {
  // `node` is the lane's card; `view` the TimeView.
  constructor(node, view) {
    this.node = node;
    this.view = view;
    this.times = [];
    this.scores = [];
    this.flagged = [];
    this.threshold = 0.7;
    this.enabled = false;
    this.m_chart = null;
    this.m_learning = element("p", "anomaly-learning muted");
    this.m_learning.setAttribute("role", "status");
    this.m_plot = element("div", "lane-plot");
    this.m_hover = element("p", "lane-hover muted");
    this.m_list = element("ol", "anomaly-list");
    this.m_list.setAttribute("aria-label", "Newest readings flagged as unusual");
    this.m_picked = element("p", "anomaly-picked");
    this.m_picked.setAttribute("aria-live", "polite");
    node.append(this.m_learning, this.m_plot, this.m_hover, this.m_list, this.m_picked);
    this.m_width = 0;
    new ResizeObserver(() => this.fit()).observe(this.m_plot);
    matchMedia("(prefers-color-scheme: light)").addEventListener("change", () => this.build());
  }

  // Takes an answer of GET /api/anomalies: { enabled, threshold, timestamps, scores, flagged,
  // learning }.
  set_answer(answer) {
    this.enabled = answer?.enabled !== false;
    const times = Array.isArray(answer?.timestamps) ? answer.timestamps.map(Number) : [];
    const scores = Array.isArray(answer?.scores) ? answer.scores.map(Number) : [];
    this.times = times.length === scores.length ? times : [];
    this.scores = times.length === scores.length ? scores : [];
    this.threshold = Number.isFinite(Number(answer?.threshold)) ? Number(answer.threshold) : 0.7;
    this.flagged = checked_flagged(answer?.flagged);
    const learning = Array.isArray(answer?.learning) ? answer.learning.map(String) : [];
    set_text(this.m_learning, learning_text(learning));
    set_hidden(this.m_learning, learning.length === 0);
    this.m_show_list();
    this.update({ force: true });
  }

  // Local detection is off, or the agent has no such route.
  hide() {
    this.enabled = false;
    this.update();
  }

  m_show_list() {
    const newest = this.flagged.slice(-LISTED).reverse();
    this.m_list.replaceChildren(...newest.map((entry) => {
      const item = element("li");
      const button = element("button", "anomaly-entry", `${clock(entry.time)} ${entry.explanation}`);
      button.type = "button";
      button.addEventListener("click", () => this.m_pick(entry));
      item.append(button);
      return item;
    }));
    set_hidden(this.m_list, newest.length === 0);
  }

  m_pick(entry) {
    const members = Object.entries(entry.members).map(([name, member]) =>
      `${name}: score ${Number(member.score).toFixed(2)}`).join(", ");
    set_text(this.m_picked, `${clock(entry.time)}, score ${entry.score.toFixed(2)}: ${entry.explanation}` +
      (members ? ` (${members})` : ""));
  }

  data() {
    return [this.times, this.scores];
  }

  build() {
    this.m_chart?.destroy();
    const width = Math.max(120, this.m_plot.clientWidth);
    const colours = { low: css("--ok"), near: css("--warn"), flagged: css("--error") };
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
        draw: [(u) => this.m_draw(u, colours)],
        setCursor: [(u) => this.m_show_hover(u)],
        ...shared_time_hooks(view, this.node),
      },
    };
    this.m_width = width;
    this.m_chart = new uPlot(options, this.data(), this.m_plot);
  }

  // Redraws; skipped while the page is hidden or the view paused unless `force`.
  update({ force = false } = {}) {
    set_hidden(this.node, !this.enabled);
    if (this.node.hidden || document.hidden || (this.view.paused && !force)) {
      return;
    }
    if (this.m_chart === null) {
      this.build();
    } else {
      this.m_chart.setData(this.data());
    }
  }

  fit() {
    const width = this.m_plot.clientWidth;
    if (this.m_chart && width > 0 && width !== this.m_width) {
      this.m_width = width;
      this.m_chart.setSize({ width, height: LANE_HEIGHT });
    }
  }

  // A bar per point as high as its score; a triangle above each flagged spell. The counts drawn
  // go in data attributes, for a quick look from outside (and the tests).
  m_draw(u, colours) {
    const { ctx, bbox } = u;
    const { min, max } = u.scales.x;
    const ratio = devicePixelRatio;
    const bar_width = Math.max(1, Math.round(2 * ratio));
    const base = bbox.top + bbox.height;
    ctx.save();
    let bars = 0;
    for (let i = 0; i < this.times.length; i++) {
      const time = this.times[i];
      const score = this.scores[i];
      if (time < min || time > max || !(score > 0)) {
        continue;
      }
      const x = Math.round(u.valToPos(time, "x", true));
      ctx.fillStyle = score >= this.threshold ? colours.flagged
        : score >= this.threshold / 2 ? colours.near : colours.low;
      const height = Math.max(ratio, bbox.height * 0.75 * Math.min(1, score));
      ctx.fillRect(x - bar_width / 2, base - height, bar_width, height);
      bars++;
    }
    ctx.fillStyle = colours.flagged;
    const flagged = draw_time_marks(u, this.flagged.map((entry) => entry.time), 5 * ratio);
    ctx.restore();
    u.root.dataset.bars = String(bars);
    u.root.dataset.flagged = String(flagged);
  }

  // The explanation of the flagged spell nearest the cursor (within a few pixels), else the
  // score under it.
  m_show_hover(u) {
    const left = u.cursor.left;
    if (left === undefined || left < 0) {
      set_text(this.m_hover, "");
      return;
    }
    const time = u.posToVal(left, "x");
    const span = (u.scales.x.max - u.scales.x.min) / Math.max(1, u.bbox.width / devicePixelRatio) * 6;
    const entry = nearest_flagged(this.flagged, time, span);
    if (entry) {
      set_text(this.m_hover, `${clock(entry.time)} unusual: ${entry.explanation}`);
      return;
    }
    const index = u.cursor.idx;
    const score = index !== null && index !== undefined ? this.scores[index] : undefined;
    set_text(this.m_hover, score === undefined ? "" : `${clock(this.times[index])} anomaly score ${score.toFixed(2)}`);
  }
}
