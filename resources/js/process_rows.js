// The process table of the Host view: the three top lists of GET /api/host (by CPU, by memory,
// by disk I/O) merged into one row per process, sorted by any column and filtered by name.
// Pure, so that it is tested without a browser. Also the top processes kept with an alert, as text.
import { bytes, percent } from "./units.js";

// The table's columns in order; `kind` is the unit (units.js format_value) of a number column.
export const PROCESS_COLUMNS = [
  { key: "name", label: "Name", kind: "text" },
  { key: "pid", label: "PID", kind: "integer" },
  { key: "user", label: "User", kind: "text" },
  { key: "cpu_percent", label: "CPU", kind: "percent" },
  { key: "rss_bytes", label: "Memory", kind: "bytes" },
  { key: "read_bytes_per_s", label: "Disk read", kind: "bytes_per_second" },
  { key: "write_bytes_per_s", label: "Disk write", kind: "bytes_per_second" },
  { key: "command", label: "Command", kind: "text" },
];

// One row per pid; a process in several lists is the same figures each time.
export function process_rows(processes) {
  const rows = new Map();
  for (const list of [processes?.by_cpu, processes?.by_memory, processes?.by_io]) {
    for (const process of Array.isArray(list) ? list : []) {
      if (process && !rows.has(process.pid)) {
        rows.set(process.pid, process);
      }
    }
  }
  return [...rows.values()];
}

// Numbers from the largest down when `descending`, a missing figure (null: the system does not
// tell) always last; text in the reader's alphabetical order. Ties go by pid, so rows with the
// same figure keep their places from one refresh to the next.
export function sorted_rows(rows, key, descending) {
  const text = PROCESS_COLUMNS.find((column) => column.key === key)?.kind === "text";
  const order = descending ? -1 : 1;
  return [...rows].sort((a, b) => {
    const x = a[key];
    const y = b[key];
    const missing = (x === null || x === undefined) - (y === null || y === undefined);
    if (missing !== 0) {
      return missing;
    }
    const compared = text ? String(x ?? "").localeCompare(String(y ?? "")) : (x ?? 0) - (y ?? 0);
    return compared !== 0 ? compared * order : a.pid - b.pid;
  });
}

// The rows whose name holds `wanted`, in any letter case; all of them when it is blank.
export function filtered_rows(rows, wanted) {
  const needle = wanted.trim().toLocaleLowerCase();
  return needle === "" ? rows
    : rows.filter((row) => String(row.name ?? "").toLocaleLowerCase().includes(needle));
}

// The processes kept with an alert (fetch_alerts), as one line: "By CPU: spin 99.0 %, sh 3.0 %;
// by memory: db 1.20 GB"; "" when it has none.
export function alert_processes_text(processes) {
  const part = (label, list, figure) => (list?.length
    ? `${label}: ${list.map((process) => `${process.name} ${figure(process)}`).join(", ")}` : "");
  return [
    part("By CPU", processes?.by_cpu, (process) => percent(process.cpu_percent)),
    part("by memory", processes?.by_memory, (process) => bytes(process.rss_bytes)),
  ].filter((text) => text !== "").join("; ");
}
