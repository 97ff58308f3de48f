// The channel table: when an instrument sends more channels than can be charted, the channels
// without a chart are listed here by number, with their latest values and a button that charts
// one. There may be thousands of them, so only the rows in view (and a few around them) are in
// the document: rows keep their nodes while they stay in view, and an update touches only the
// cells whose text changed. A filter finds a channel by its number.
import { $, element, set_hidden, set_text } from "./dom.js";
import { channel_number, describe_key } from "./reading_catalog.js";
import { format_value } from "./units.js";

// Every row is this tall (the style sheet takes it from --row-height), so a row's place in the
// list gives its place in the scrolled area.
const ROW_HEIGHT = 30;
// Rows kept above and below the ones in view, so that scrolling and tabbing find rows there.
const SPARE_ROWS = 8;

function same_list(a, b) {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

export class ChannelTable {
  // `choice` is the ChannelChoice; `on_pick()` is called after a channel was charted.
  constructor(choice, on_pick) {
    this.m_choice = choice;
    this.m_on_pick = on_pick;
    this.m_card = $("channel-list");
    this.m_scroller = $("channel-scroll");
    this.m_table = $("channel-table");
    this.m_body = this.m_table.tBodies[0];
    this.m_filter = $("channel-filter");
    this.m_reading = null;
    this.m_listed = []; // keys without a chart, by number
    this.m_listed_set = new Set();
    this.m_rows = []; // the keys of m_listed that the filter lets through
    this.m_nodes = new Map(); // key -> its row, for the rows in the document
    this.m_top = this.m_spacer();
    this.m_bottom = this.m_spacer();
    this.m_body.append(this.m_top, this.m_bottom);
    this.m_frame = null;

    // The scrolled area's height and place, as last seen: reading them while the page has
    // changes to lay out would lay out the whole page there and then, every second.
    this.m_view_height = 0;
    this.m_scroll_top = 0;

    this.m_table.style.setProperty("--row-height", `${ROW_HEIGHT}px`);
    this.m_scroller.addEventListener("scroll", () => {
      this.m_scroll_top = this.m_scroller.scrollTop;
      this.m_render_soon();
    }, { passive: true });
    new ResizeObserver(([entry]) => {
      this.m_view_height = entry.contentRect.height;
      this.m_render_soon();
    }).observe(this.m_scroller);
    this.m_filter.addEventListener("input", () => {
      this.m_apply_filter();
      this.m_scroller.scrollTop = 0;
      this.m_scroll_top = 0;
      this.m_render();
    });
    this.m_body.addEventListener("click", (event) => {
      const button = event.target.closest("button[data-number]");
      if (button) {
        this.m_pick(Number(button.dataset.number));
      }
    });
  }

  // Shows the channels of `reading` without a chart, when it has more channels than can be
  // charted; `keys` are its channel keys by number (reading_keys). Returns the keys listed,
  // an empty set when the table is hidden.
  update(reading, keys) {
    this.m_reading = reading;
    const shown = keys.length > this.m_choice.limit;
    const listed = shown ? keys.filter((key) => !this.m_choice.has_chart(key)) : [];
    if (!same_list(listed, this.m_listed)) {
      this.m_listed = listed;
      this.m_listed_set = new Set(listed);
      this.m_apply_filter();
    }
    set_hidden(this.m_card, !shown);
    if (shown) {
      this.m_render();
    }
    return this.m_listed_set;
  }

  m_apply_filter() {
    // Only the digits count: "12", "ch12" and "Channel 12" find the same channels.
    const wanted = this.m_filter.value.replace(/\D/g, "");
    this.m_rows = wanted === "" ? this.m_listed
      : this.m_listed.filter((key) => /^ch(\d+)/.exec(key)[1].includes(wanted));
    const count = this.m_listed.length.toLocaleString("en-US");
    set_text($("channel-count"), wanted === "" ? `(${count})`
      : `(${this.m_rows.length.toLocaleString("en-US")} of ${count})`);
    this.m_table.setAttribute("aria-rowcount", String(this.m_rows.length + 1));
  }

  m_render_soon() {
    this.m_frame ??= requestAnimationFrame(() => {
      this.m_frame = null;
      this.m_render();
    });
  }

  // Puts the rows in view, and the spare ones around them, in the document, and the current
  // values in them.
  m_render() {
    const rows = this.m_rows;
    const in_view = Math.ceil(this.m_view_height / ROW_HEIGHT) || 1;
    const first = Math.max(0, Math.floor(this.m_scroll_top / ROW_HEIGHT) - SPARE_ROWS);
    const end = Math.min(rows.length, first + in_view + 2 * SPARE_ROWS);
    const wanted = new Set(rows.slice(first, end));
    for (const [key, node] of this.m_nodes) {
      if (!wanted.has(key)) {
        node.remove();
        this.m_nodes.delete(key);
      }
    }
    let previous = this.m_top;
    for (let i = first; i < end; i++) {
      const key = rows[i];
      let node = this.m_nodes.get(key);
      if (!node) {
        node = this.m_row(key);
        this.m_nodes.set(key, node);
      }
      if (previous.nextSibling !== node) {
        previous.after(node);
      }
      node.setAttribute("aria-rowindex", String(i + 2));
      this.m_fill(node, key);
      previous = node;
    }
    this.m_top.style.height = `${first * ROW_HEIGHT}px`;
    this.m_bottom.style.height = `${(rows.length - end) * ROW_HEIGHT}px`;
  }

  // An empty row that stands for the rows above or below the ones in the document.
  m_spacer() {
    const node = element("tr", "spacer");
    node.setAttribute("aria-hidden", "true");
    const cell = node.insertCell();
    cell.colSpan = 3;
    return node;
  }

  m_row(key) {
    const node = element("tr");
    node.dataset.key = key;
    const head = element("th", "", describe_key(key).name);
    head.scope = "row";
    node.append(head, element("td", "value"));
    const action = node.insertCell();
    const number = channel_number(key);
    if (number !== null) {
      const button = element("button", "compact", "Chart");
      button.type = "button";
      button.dataset.number = String(number);
      button.setAttribute("aria-label", `Chart channel ${number}`);
      action.append(button);
    }
    return node;
  }

  // The latest value; a channel with no number to chart now cannot be chosen.
  m_fill(node, key) {
    const value = this.m_reading?.[key];
    const text = value === undefined ? "–" : format_value(describe_key(key).kind, value);
    const cell = node.cells[1];
    set_text(cell, text);
    if (cell.title !== text) {
      cell.title = text;
    }
    const button = node.querySelector("button");
    if (button && button.disabled !== !Number.isFinite(value)) {
      button.disabled = !Number.isFinite(value);
    }
  }

  // Charts channel `number` and says which channel it took the place of; the focus goes to the
  // row that now stands where the chosen one was, or to the filter.
  m_pick(number) {
    const place = this.m_rows.indexOf(`ch${number}`);
    const left = this.m_choice.pick(number);
    set_text($("channel-result"), left === null ? `Channel ${number} is charted now.`
      : `Channel ${number} is charted now, in place of channel ${left}.`);
    this.m_on_pick();
    const next = this.m_nodes.get(this.m_rows[Math.min(place, this.m_rows.length - 1)]);
    const button = next?.querySelector("button:not(:disabled)");
    (button ?? this.m_filter).focus();
  }
}
