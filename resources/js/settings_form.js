// The form of every setting the agent reads (but the service, saved with the API key): one
// field per key with its label, unit and default, the serial port picker, and a save that
// sends only the changed keys and shows the agent's reasons beside the fields it refused.
import { fetch_serial_ports } from "./api.js";
import { $, as_text, element } from "./dom.js";
import { feedback } from "./feedback.js";
import { error_node_for, show_field_error } from "./field_error.js";
import { remove_secret } from "./secret_removal.js";
import { changed_settings_body, default_text, fields_for, value_text } from "./setting_fields.js";

function input_id(key) {
  return `setting-${key}`;
}

function control_for(field) {
  if (field.kind === "choice") {
    const select = element("select");
    for (const [value, label] of field.choices) {
      select.append(new Option(label, value));
    }
    return select;
  }
  const input = element("input");
  input.type = field.kind === "secret" ? "password" : "text";
  input.autocomplete = "off";
  input.spellcheck = false;
  if (field.kind === "number") {
    input.inputMode = "decimal";
  } else if (field.kind === "whole") {
    input.inputMode = "numeric";
  } else if (field.kind === "port") {
    input.setAttribute("list", "serial-port-list");
  }
  return input;
}

// A select shows a value outside its choices (a hand-edited file) as a choice of its own.
function set_control_text(control, text) {
  if (control.tagName === "SELECT" && ![...control.options].some((option) => option.value === text)) {
    control.append(new Option(`${text} (not known to this page)`, text));
  }
  control.value = text;
}

export class SettingsForm {
  // `save(body)` posts the JSON text `body` and resolves to the agent's answer; `saved(answer)`
  // hears of every save the agent took.
  constructor({ save, saved }) {
    this.m_form = $("all-settings-form");
    this.m_fields_node = $("all-settings-fields");
    this.m_save = save;
    this.m_saved = saved;
    this.m_fields = [];
    this.m_shown = {}; // key: the text the field was filled with
    this.m_form.addEventListener("submit", (event) => {
      event.preventDefault();
      this.submit();
    });
  }

  // Shows the "settings" member of a GET /api/settings answer; fields being edited are
  // replaced too, since this follows a load or a save.
  fill(settings) {
    const fields = fields_for(settings);
    if (fields.map(({ key }) => key).join() !== this.m_fields.map(({ key }) => key).join()) {
      this.build(fields);
    }
    this.m_shown = {};
    for (const field of fields) {
      const { value, default: fallback, masked } = settings[field.key] ?? {};
      const text = value_text(value);
      this.m_shown[field.key] = text;
      const control = $(input_id(field.key));
      set_control_text(control, text);
      show_field_error(control, "");
      const numeric = field.kind === "number" || field.kind === "whole";
      const saved = field.kind === "secret"
        ? (masked ? `Saved: ${as_text(masked)}.` : "None saved.")
        : `${default_text(field, fallback)}${numeric ? " (left empty)" : ""}.`;
      $(`${input_id(field.key)}-hint`).textContent = [field.hint, saved].filter(Boolean).join(" ");
      if (field.kind === "secret") {
        $(`remove-${field.key}`).hidden = !masked;
      }
    }
  }

  build(fields) {
    this.m_fields = fields;
    const nodes = fields.map((field) => {
      const box = element("div", "field");
      box.dataset.key = field.key;
      const label = element("label", "", field.label);
      label.htmlFor = input_id(field.key);
      if (field.unit) {
        label.append(" ", element("span", "muted", `(${field.unit})`));
      }
      const control = control_for(field);
      control.id = input_id(field.key);
      control.name = field.key;
      const hint = element("p", "hint");
      hint.id = `${control.id}-hint`;
      control.setAttribute("aria-describedby", hint.id);
      const row = element("div", "input-row");
      row.append(control);
      if (field.kind === "port") {
        row.append(this.port_picker());
      } else if (field.kind === "secret") {
        row.append(this.secret_remover(field));
      }
      box.append(label, row, hint, error_node_for(control));
      if (field.kind === "port") {
        const found = element("p", "feedback");
        found.id = "serial-ports-result";
        found.setAttribute("role", "status");
        found.setAttribute("aria-live", "polite");
        box.append(found);
      }
      return box;
    });
    this.m_fields_node.replaceChildren(...nodes);
  }

  // The button that removes the saved secret of `field`, shown while there is one.
  secret_remover(field) {
    const button = element("button", "", "Remove");
    button.type = "button";
    button.id = `remove-${field.key}`;
    button.hidden = true;
    button.setAttribute("aria-label", `Remove the saved ${field.label.toLowerCase()}`);
    button.addEventListener("click", async () => {
      const label = field.label.toLowerCase();
      const answer = await remove_secret({
        key: field.key,
        button,
        question: `Remove the saved ${label}? ${field.removal ?? ""}`.trim(),
        kept: `The ${label} stays.`,
        pending: `Removing the ${label}…`,
        removed: `Removed the ${label}.`,
        result: "all-settings-result",
        save: this.m_save,
      });
      if (answer !== null) {
        this.m_saved(answer);
        $(input_id(field.key)).focus();
      }
    });
    return button;
  }

  // The button that lists the serial ports in the port field's suggestions.
  port_picker() {
    const button = element("button", "", "Find ports");
    button.type = "button";
    button.id = "find-ports";
    button.setAttribute("aria-controls", input_id("serial_port"));
    button.addEventListener("click", () => this.find_ports(button));
    return button;
  }

  async find_ports(button = $("find-ports")) {
    if (!button) {
      return;
    }
    button.disabled = true;
    feedback("serial-ports-result", "pending", "Looking for serial ports…");
    try {
      const { ports } = await fetch_serial_ports();
      const list = Array.isArray(ports) ? ports : [];
      $("serial-port-list").replaceChildren(...list.map((port) => {
        const option = element("option");
        option.value = as_text(port.path ?? "");
        const device = port.device && port.device !== port.path ? ` → ${as_text(port.device)}` : "";
        const absent = port.present === false ? " (not present)" : "";
        option.label = `${as_text(port.description ?? "")}${device}${absent}`.trim() || option.value;
        option.textContent = option.label;
        return option;
      }));
      const present = list.filter((port) => port.present !== false).length;
      feedback("serial-ports-result", "success", present === 0
        ? "No serial port found on this computer; type the port's path."
        : `${present} serial port${present === 1 ? "" : "s"} found: ${list.filter((port) => port.present !== false)
          .map((port) => as_text(port.path)).join(", ")}. Pick one in the field's suggestions or type a path.`);
    } catch (failure) {
      feedback("serial-ports-result", "failure", `Could not list the serial ports: ${failure.message}.`);
    } finally {
      button.disabled = false;
    }
  }

  async submit() {
    const typed = Object.fromEntries(this.m_fields.map(({ key }) => [key, $(input_id(key)).value]));
    const body = changed_settings_body(this.m_fields, this.m_shown, typed);
    for (const { key } of this.m_fields) {
      show_field_error($(input_id(key)), "");
    }
    if (body === null) {
      feedback("all-settings-result", "success", "Nothing to save: no setting was changed.");
      return;
    }
    const changed = Object.keys(JSON.parse(body));
    const button = $("save-settings");
    button.disabled = true;
    feedback("all-settings-result", "pending", "Saving… the agent restarts with the new settings.");
    try {
      const answer = await this.m_save(body);
      if (answer?.ok === true) {
        this.m_saved(answer);
        const later = this.later_text(answer.restart_needed);
        feedback("all-settings-result", "success", `Saved ${changed.join(", ")}; the agent restarted with them.${later}`);
      } else {
        this.show_errors(answer?.errors);
      }
    } catch (failure) {
      feedback("all-settings-result", "failure", `Not saved: ${failure.message}.`);
    } finally {
      button.disabled = false;
    }
  }

  // What the agent puts in force only at its next start, as a sentence after the save's.
  later_text(keys) {
    const labels = (Array.isArray(keys) ? keys : [])
      .map((key) => this.m_fields.find((field) => field.key === key)?.label ?? as_text(key));
    if (labels.length === 0) {
      return "";
    }
    return ` ${labels.join(", ")} ${labels.length === 1 ? "takes" : "take"} effect at the next start.`;
  }

  show_errors(errors) {
    const reasons = errors && typeof errors === "object" ? Object.entries(errors) : [];
    const elsewhere = [];
    for (const [key, reason] of reasons) {
      if (this.m_fields.some((field) => field.key === key)) {
        show_field_error($(input_id(key)), as_text(reason));
      } else {
        elsewhere.push(`${key}: ${as_text(reason)}`);
      }
    }
    // The focus goes to the first field refused, in the form's order.
    const first = this.m_fields.find(({ key }) => reasons.some(([refused]) => refused === key));
    const count = reasons.length;
    const summary = count === 0 ? "The agent refused the settings."
      : `Not saved: the agent refused ${count} setting${count === 1 ? "" : "s"}; nothing changed.`;
    feedback("all-settings-result", "failure", [summary, ...elsewhere].join(" "));
    if (first) {
      $(input_id(first.key)).focus();
    }
  }
}
