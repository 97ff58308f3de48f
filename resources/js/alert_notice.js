// A notice at the top of the page for each alert that fires while the page is open: the rule
// and its value, until dismissed. The alerts the page found at its first load are old news
// (the list shows them) and give no notice.
import { $, element } from "./dom.js";

const key_of = (alert) => `${alert.time}|${alert.rule}`;

export class AlertNotice {
  constructor() {
    this.m_seen = null; // the keys of the alerts already known, null before the first load
  }

  // Takes the alerts of GET /api/alerts (oldest first) and shows a notice for each new one.
  take(alerts) {
    const first = this.m_seen === null;
    this.m_seen ??= new Set();
    for (const alert of alerts) {
      const key = key_of(alert);
      if (!this.m_seen.has(key)) {
        this.m_seen.add(key);
        if (!first) {
          this.show(alert);
        }
      }
    }
  }

  show(alert) {
    const item = element("p", "alert-notice");
    const text = alert.value ? `${alert.rule} (${alert.value})` : alert.rule;
    item.append(element("span", "", `Alert: ${text}`));
    const dismiss = element("button", "", "Dismiss");
    dismiss.type = "button";
    dismiss.setAttribute("aria-label", `Dismiss the alert ${alert.rule}`);
    dismiss.addEventListener("click", () => {
      item.remove();
      $("alert-notices").hidden = $("alert-notices").childElementCount === 0;
    });
    item.append(dismiss);
    $("alert-notices").append(item);
    $("alert-notices").hidden = false;
  }
}
