// The alert rules (the settings' alert_N keys): each rule a text field with "Test now" and
// "Remove"; "Add rule" makes a new one; "Save rules" sends the rules changed, added and
// removed (as null) through the settings save, and shows the agent's reason beside a rule it
// refused.
import { fetch_state, test_alert_rule } from "./api.js";
import { $, as_text, element } from "./dom.js";
import { feedback } from "./feedback.js";
import { error_node_for, show_field_error } from "./field_error.js";
import { channel_key_of } from "./reading_catalog.js";

const KEY = /^alert_(\d+)$/;

function key_number(key) {
  return Number(KEY.exec(key)?.[1] ?? 0);
}

// The next free alert_N after every key in `keys`.
export function next_alert_key(keys) {
  return `alert_${Math.max(0, ...keys.map(key_number)) + 1}`;
}

// The settings that turn the rules `shown` (key: text, as the agent has them) into `typed`
// (key: text, as the page has them): changed and new rules with their text, removed ones as
// null; new rules left empty are nothing to save.
export function alert_changes(shown, typed) {
  const changes = {};
  for (const [key, text] of Object.entries(typed)) {
    const rule = text.trim();
    if (key in shown ? rule !== shown[key] : rule !== "") {
      changes[key] = rule;
    }
  }
  for (const key of Object.keys(shown)) {
    if (!(key in typed)) {
      changes[key] = null;
    }
  }
  return changes;
}

// Whether `path` (dotted for nested members) names a member of `object`: the whole name
// first, as a member's own name may hold dots.
function has_member(object, path) {
  if (object === null || typeof object !== "object") {
    return false;
  }
  if (path in object) {
    return true;
  }
  const dot = path.indexOf(".");
  return dot > 0 && has_member(object[path.slice(0, dot)], path.slice(dot + 1));
}

// What to say beside `rule` whose source is not in the newest reading or answer of `state`
// (GET /api/state), or "": instruments change, so the rule still saves. A serial channel's name
// (serial_channels) stands for its key.
export function unknown_source_warning(rule, state) {
  const source = rule.trim().split(/[ \t]+/)[0] ?? "";
  if (source === "" || source === "inference" || source === "anomaly" || !state) {
    return "";
  }
  const answer = source.startsWith("inference.");
  const name = answer ? source.slice("inference.".length)
    : source.startsWith("anomaly.") ? source.slice("anomaly.".length) : source;
  const subject = answer ? state.last_inference : state.latest_reading;
  const member = answer ? name : channel_key_of(name) ?? name;
  // No reading yet (or no answer) is nothing to go by.
  if (subject === null || typeof subject !== "object" || Object.keys(subject).length === 0 ||
      has_member(subject, member)) {
    return "";
  }
  return `${name} is not in the newest ${answer ? "inference answer" : "reading"}.`;
}

function input_id(key) {
  return `rule-${key}`;
}

export class AlertEditor {
  // `save(body)` and `saved(answer)` as SettingsForm's.
  constructor({ save, saved }) {
    this.m_list = $("alert-rules");
    this.m_save = save;
    this.m_saved = saved;
    this.m_shown = {};
    this.m_keys = []; // every key seen since the last fill, so a new rule takes a fresh one
    $("add-rule").addEventListener("click", () => {
      const key = next_alert_key([...this.m_keys, ...Object.keys(this.typed())]);
      this.m_keys.push(key);
      const row = this.row(key, "");
      this.m_list.append(row);
      this.show_empty();
      $(input_id(key)).focus();
    });
    // The reading may have changed (or only now come) since the rules were shown.
    $("tab-settings").addEventListener("click", () => this.check_sources());
    $("alerts-form").addEventListener("submit", (event) => {
      event.preventDefault();
      this.submit();
    });
  }

  // Shows the "alerts" member of a GET /api/settings answer.
  fill(alerts) {
    const rules = (Array.isArray(alerts) ? alerts : []).filter((alert) => KEY.test(alert?.key ?? ""));
    rules.sort((a, b) => key_number(a.key) - key_number(b.key));
    this.m_shown = Object.fromEntries(rules.map(({ key, rule }) => [key, as_text(rule ?? "")]));
    this.m_keys = Object.keys(this.m_shown);
    this.m_list.replaceChildren(...rules.map(({ key, rule }) => this.row(key, as_text(rule ?? ""))));
    for (const { key, error } of rules) {
      show_field_error($(input_id(key)), error ? `This rule does not read: ${as_text(error)}` : "");
    }
    this.show_empty();
    this.check_sources();
  }

  // The warnings beside the rules whose source the newest reading or answer lacks.
  async check_sources() {
    let state = null;
    try {
      state = await fetch_state();
    } catch {
      // No state: no warnings rather than wrong ones.
    }
    for (const input of this.m_list.querySelectorAll("input")) {
      this.warn(input, state);
    }
  }

  warn(input, state) {
    const node = $(`${input.id}-warning`);
    node.textContent = unknown_source_warning(input.value, state);
    node.hidden = node.textContent === "";
  }

  show_empty() {
    $("alert-rules-empty").hidden = this.m_list.children.length > 0;
  }

  typed() {
    return Object.fromEntries([...this.m_list.querySelectorAll("input")].map((input) => [input.name, input.value]));
  }

  row(key, text) {
    const row = element("li", "rule-row");
    row.dataset.key = key;
    const input = element("input");
    input.type = "text";
    input.id = input_id(key);
    input.name = key;
    input.value = text;
    input.autocomplete = "off";
    input.spellcheck = false;
    input.placeholder = "cpu_percent above 90 for 30 s";
    const label = element("label", "", `Rule ${key_number(key)}`);
    label.htmlFor = input.id;
    const result = element("p", "feedback");
    result.id = `${input.id}-result`;
    result.setAttribute("role", "status");
    result.setAttribute("aria-live", "polite");
    const test = element("button", "", "Test now");
    test.type = "button";
    test.setAttribute("aria-describedby", result.id);
    test.addEventListener("click", () => this.test(input, test, result.id));
    const remove = element("button", "", "Remove");
    remove.type = "button";
    remove.setAttribute("aria-label", `Remove rule ${key_number(key)}`);
    remove.addEventListener("click", () => {
      const next = row.nextElementSibling ?? row.previousElementSibling;
      row.remove();
      this.show_empty();
      (next?.querySelector("input") ?? $("add-rule")).focus();
      feedback("alerts-result", "pending", `Rule ${key_number(key)} removed here; save the rules to remove it from the settings.`);
    });
    const controls = element("div", "input-row");
    controls.append(input, test, remove);
    const warning = element("p", "hint rule-warning");
    warning.id = `${input.id}-warning`;
    warning.hidden = true;
    input.setAttribute("aria-describedby", `alert-grammar ${warning.id}`);
    input.addEventListener("change", async () => {
      let state = null;
      try {
        state = await fetch_state();
      } catch {
        // As in check_sources.
      }
      this.warn(input, state);
    });
    row.append(label, controls, error_node_for(input), warning, result);
    return row;
  }

  async test(input, button, result_id) {
    const rule = input.value.trim();
    if (rule === "") {
      feedback(result_id, "failure", "Write a rule first.");
      return;
    }
    button.disabled = true;
    feedback(result_id, "pending", "Testing against the newest reading and inference…");
    try {
      const answer = await test_alert_rule(rule);
      if (answer?.ok !== true) {
        feedback(result_id, "failure", `Does not read: ${as_text(answer?.error ?? "the agent refused the rule")}.`);
      } else {
        const value = answer.value === null || answer.value === undefined ? "" : ` (value ${as_text(answer.value)})`;
        if (!answer.holds) {
          feedback(result_id, "pending", `Does not hold now${value}.`);
        } else if (answer.notified === true) {
          feedback(result_id, "success", `Holds now${value}: test notification sent to the desktop's notification service.`);
        } else {
          feedback(result_id, "failure",
            `Holds now${value}, but no desktop notification was shown: ${as_text(answer.notify_error ?? "the agent did not say why")}.`);
        }
      }
    } catch (failure) {
      feedback(result_id, "failure", `Could not test the rule: ${failure.message}.`);
    } finally {
      button.disabled = false;
    }
  }

  async submit() {
    const typed = this.typed();
    for (const key of Object.keys(typed)) {
      show_field_error($(input_id(key)), "");
    }
    const changes = alert_changes(this.m_shown, typed);
    if (Object.keys(changes).length === 0) {
      feedback("alerts-result", "success", "Nothing to save: no rule was changed.");
      return;
    }
    const button = $("save-rules");
    button.disabled = true;
    feedback("alerts-result", "pending", "Saving the rules…");
    try {
      const answer = await this.m_save(JSON.stringify(changes));
      if (answer?.ok === true) {
        this.m_saved(answer);
        const count = Object.keys(changes).length;
        feedback("alerts-result", "success", `Saved: ${count} rule${count === 1 ? "" : "s"} changed.`);
        return;
      }
      const errors = answer?.errors && typeof answer.errors === "object" ? Object.entries(answer.errors) : [];
      const elsewhere = [];
      for (const [key, reason] of errors) {
        if (key in typed) {
          show_field_error($(input_id(key)), as_text(reason));
        } else {
          elsewhere.push(`${key}: ${as_text(reason)}`);
        }
      }
      // The focus goes to the first rule refused, in the list's order.
      const first = [...this.m_list.querySelectorAll('input[aria-invalid="true"]')][0];
      feedback("alerts-result", "failure",
        [`Not saved: the agent refused ${errors.length || "the"} rule${errors.length === 1 ? "" : "s"}; nothing changed.`,
          ...elsewhere].join(" "));
      first?.focus();
    } catch (failure) {
      feedback("alerts-result", "failure", `Not saved: ${failure.message}.`);
    } finally {
      button.disabled = false;
    }
  }
}
