// The Host view: what the computer is doing now (GET /api/host), refreshed once a second while
// the view is shown and the page visible, and not asked for at all otherwise (the agent
// measures only while someone asks). Per-core bars, the process table (sorted by any column,
// filtered by name), the interfaces with loopback apart, file systems, disks and sensors.
import { fetch_host } from "./api.js";
import { $, element, set_text } from "./dom.js";
import { PROCESS_COLUMNS, filtered_rows, process_rows, sorted_rows } from "./process_rows.js";
import { format_value } from "./units.js";

const REFRESH_MS = 1000;

// Fills a table body with rows of cell texts, one row per key; a row whose key stays keeps
// its nodes and only the cells whose text changed are touched.
function fill_table(body, rows) {
  const old = new Map([...body.rows].map((row) => [row.dataset.key, row]));
  let previous = null;
  for (const { key, cells } of rows) {
    let row = old.get(key);
    old.delete(key);
    if (!row) {
      row = element("tr");
      row.dataset.key = key;
      cells.forEach((_, i) => {
        const cell = element(i === 0 ? "th" : "td");
        if (i === 0) {
          cell.scope = "row";
        }
        row.append(cell);
      });
    }
    cells.forEach((text, i) => set_text(row.cells[i], text));
    const wanted_place = previous ? previous.nextSibling : body.firstChild;
    if (wanted_place !== row) {
      body.insertBefore(row, wanted_place);
    }
    previous = row;
  }
  for (const row of old.values()) {
    row.remove();
  }
}

const as = (kind) => (value) => (typeof value === "number" ? format_value(kind, value) : "–");
const bytes = as("bytes");
const rate = as("bytes_per_second");

export class HostView {
  constructor() {
    this.m_panel = $("view-host");
    this.m_timer = null;
    this.m_running = false;
    this.m_answer = null;
    this.m_sort = { key: "cpu_percent", descending: true };
    this.m_filter = $("process-filter");
    this.m_filter.addEventListener("input", () => this.m_render_processes());
    this.m_make_process_head();
    document.addEventListener("visibilitychange", () => this.m_follow());
    new MutationObserver(() => this.m_follow()).observe(this.m_panel, { attributes: true, attributeFilter: ["hidden"] });
    this.m_follow();
  }

  // Runs while the view is shown and the page visible.
  m_follow() {
    const wanted = !this.m_panel.hidden && document.visibilityState === "visible";
    if (wanted && !this.m_running) {
      this.m_running = true;
      this.m_refresh();
    } else if (!wanted && this.m_running) {
      this.m_running = false;
      clearTimeout(this.m_timer);
      this.m_timer = null;
    }
  }

  async m_refresh() {
    this.m_timer = null;
    try {
      this.m_answer = await fetch_host();
      $("host-error").hidden = true;
      this.m_render();
    } catch (failure) {
      set_text($("host-error"), `Could not read what the computer is doing: ${failure.message}.`);
      $("host-error").hidden = false;
    }
    if (this.m_running && this.m_timer === null) {
      this.m_timer = setTimeout(() => this.m_refresh(), REFRESH_MS);
    }
  }

  m_render() {
    const answer = this.m_answer;
    this.m_render_cores(Array.isArray(answer.cpus) ? answer.cpus : [], answer.load);
    this.m_render_processes();
    const interfaces = Array.isArray(answer.interfaces) ? answer.interfaces : [];
    const interface_row = (item) => ({
      key: item.name,
      cells: [item.name, rate(item.rx_bytes_per_s), rate(item.tx_bytes_per_s),
        bytes(item.rx_bytes_total), bytes(item.tx_bytes_total)],
    });
    fill_table($("host-interfaces").tBodies[0], interfaces.filter((i) => !i.loopback).map(interface_row));
    fill_table($("host-loopback").tBodies[0], interfaces.filter((i) => i.loopback).map(interface_row));
    fill_table($("host-filesystems").tBodies[0], (answer.filesystems ?? []).map((fs) => ({
      key: fs.mount,
      cells: [fs.mount, fs.type, fs.device, bytes(fs.size_bytes), bytes(fs.used_bytes), bytes(fs.avail_bytes)],
    })));
    fill_table($("host-disks").tBodies[0], (answer.disks ?? []).map((disk) => ({
      key: disk.name,
      cells: [disk.name, as("plain")(disk.reads_per_s), as("plain")(disk.writes_per_s),
        rate(disk.read_bytes_per_s), rate(disk.write_bytes_per_s), as("milliseconds")(disk.ms_per_io)],
    })));
    const sensors = answer.sensors ?? {};
    fill_table($("host-sensors").tBodies[0], [
      ...(sensors.temperatures ?? []).map((t, i) => ({
        key: `t${i}`, cells: [`${t.chip} ${t.label}`, as("celsius")(t.celsius)],
      })),
      ...(sensors.fans ?? []).map((fan, i) => ({
        key: `f${i}`, cells: [`${fan.chip} ${fan.label}`, `${as("plain")(fan.rpm)} rpm`],
      })),
    ]);
    for (const [id, empty] of [["host-disks", !answer.disks?.length],
      ["host-sensors", !sensors.temperatures?.length && !sensors.fans?.length]]) {
      $(id).hidden = empty;
      $(`${id}-none`).hidden = !empty;
    }
  }

  m_render_cores(cpus, load) {
    const list = $("host-cores");
    while (list.children.length > cpus.length) {
      list.lastChild.remove();
    }
    cpus.forEach((busy, i) => {
      let item = list.children[i];
      if (!item) {
        item = element("li");
        const meter = element("meter");
        meter.min = 0;
        meter.max = 100;
        meter.setAttribute("aria-label", `Core ${i}`);
        item.append(element("span", "core-name", `Core ${i}`), meter, element("span", "core-value"));
        list.append(item);
      }
      item.children[1].value = busy;
      set_text(item.children[2], format_value("percent", busy));
    });
    set_text($("host-load"), Array.isArray(load)
      ? `Load ${load.map((value) => value.toFixed(2)).join(", ")} (1, 5 and 15 minutes)` : "");
  }

  m_make_process_head() {
    const row = $("process-table").tHead.rows[0];
    for (const column of PROCESS_COLUMNS) {
      const head = element("th");
      head.scope = "col";
      head.dataset.key = column.key;
      const button = element("button", "sort", column.label);
      button.type = "button";
      button.addEventListener("click", () => {
        const same = this.m_sort.key === column.key;
        // A number column starts from the largest, a text column from A.
        this.m_sort = { key: column.key, descending: same ? !this.m_sort.descending : column.kind !== "text" };
        this.m_render_processes();
      });
      head.append(button);
      row.append(head);
    }
  }

  m_render_processes() {
    const processes = this.m_answer?.processes;
    const rows = process_rows(processes);
    const shown = sorted_rows(filtered_rows(rows, this.m_filter.value), this.m_sort.key, this.m_sort.descending);
    for (const head of $("process-table").tHead.rows[0].cells) {
      const sort = head.dataset.key !== this.m_sort.key ? "none" : this.m_sort.descending ? "descending" : "ascending";
      if (head.getAttribute("aria-sort") !== sort) {
        head.setAttribute("aria-sort", sort);
      }
    }
    fill_table($("process-table").tBodies[0], shown.map((process) => ({
      key: String(process.pid),
      cells: PROCESS_COLUMNS.map(({ key, kind }) => {
        const value = process[key];
        if (kind === "text") {
          return String(value ?? "");
        }
        return kind === "integer" ? String(value) : as(kind)(value);
      }),
    })));
    const count = typeof processes?.count === "number" ? processes.count.toLocaleString("en-US") : "–";
    set_text($("process-count"), `(the top ${rows.length} of ${count})`);
  }
}
