// The alerts that fired lately, newest first: the time, the rule and its value, and the
// processes that were on top by CPU and by memory at that moment.
import { $, element } from "./dom.js";
import { alert_processes_text } from "./process_rows.js";
import { clock } from "./units.js";

export function show_alerts(alerts) {
  const list = $("alert-list");
  list.replaceChildren();
  for (const alert of [...alerts].reverse()) {
    const item = element("li", "alert-item");
    const head = element("p", "alert-head");
    head.append(element("time", "result-time", clock(alert.time)),
      element("span", "alert-rule", alert.value ? `${alert.rule} (${alert.value})` : alert.rule));
    item.append(head);
    const processes = alert_processes_text(alert.processes);
    if (processes) {
      item.append(element("p", "alert-processes", processes));
    }
    list.append(item);
  }
  $("alerts-card").hidden = alerts.length === 0;
}
