// The settings view: the API key and the service (saved together; the agent restarts its
// worker with them) and the removal of the key, every other setting in a form, the alert
// rules, the start-at-login switch and the log folder button. Every action says what it is
// doing, then how it ended, in the feedback line below its control.
import { fetch_settings, open_logs, save_config, save_settings, set_startup } from "./api.js";
import { AlertEditor } from "./alert_editor.js";
import { $, as_text, set_hidden, set_text } from "./dom.js";
import { feedback } from "./feedback.js";
import { remove_secret } from "./secret_removal.js";
import { SettingsForm } from "./settings_form.js";

// `hold_polling(promise)` keeps the page from asking for the state until the promise settles:
// a save holds the agent's only server thread while the worker restarts. `refresh()` asks for
// the state at once.
export function setup_settings({ hold_polling, refresh }) {
  // Every save of the settings goes through here, so that polling waits for it and the whole
  // view shows what the agent then has.
  const save = async (body) => {
    const saving = save_settings(body);
    hold_polling(saving);
    try {
      return await saving;
    } finally {
      refresh();
    }
  };
  const show_answer = (answer) => {
    if (answer?.settings && typeof answer.settings === "object") {
      show_all(answer.settings);
    }
  };
  const form = new SettingsForm({ save, saved: show_answer });
  const alerts = new AlertEditor({ save, saved: show_answer });
  const show_all = (answer) => {
    form.fill(answer.settings);
    alerts.fill(answer.alerts);
    show_startup(answer.start_at_login);
  };
  const load = async () => {
    try {
      const answer = await fetch_settings();
      show_all(answer);
      set_text($("all-settings-load"), "");
      return answer;
    } catch (failure) {
      feedback("all-settings-load", "failure", `Could not read the settings: ${failure.message}.`);
      show_startup(null);
      return null;
    }
  };

  setup_key_form({ hold_polling, refresh, save });
  setup_startup(load);
  setup_logs();
  $("reload-settings").addEventListener("click", async () => {
    feedback("all-settings-load", "pending", "Reading the settings…");
    if (await load() !== null) {
      feedback("all-settings-load", "success", "Shows the settings in force.");
    }
  });
  load().then((answer) => {
    if (answer !== null && answer.settings.serial_port !== undefined) {
      form.find_ports();
    }
  });
}

function setup_key_form({ hold_polling, refresh, save }) {
  const form = $("settings-form");
  const key_input = $("api-key");
  const service_input = $("service");
  const save_button = $("save");

  service_input.addEventListener("input", () => { service_input.dataset.edited = "1"; });

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    save_button.disabled = true;
    feedback("save-result", "pending", "Saving… the agent restarts with the new settings.");
    const saving = save_config(key_input.value, service_input.value);
    hold_polling(saving);
    try {
      const answer = await saving;
      if (answer?.ok === true) {
        key_input.value = "";
        delete service_input.dataset.edited;
        feedback("save-result", "success",
          `Saved. The agent restarted with service "${as_text(answer.service)}".`);
      } else {
        feedback("save-result", "failure", as_text(answer?.error ?? "The agent refused the settings."));
      }
    } catch (failure) {
      feedback("save-result", "failure",
        `Not saved: ${failure.message}. The settings file may not be writable.`);
    } finally {
      save_button.disabled = false;
      refresh();
    }
  });

  const remove = $("remove-key");
  remove.addEventListener("click", async () => {
    const answer = await remove_secret({
      key: "api_key",
      button: remove,
      question: "Remove the API key? The agent then shows local metrics and sends nothing.",
      kept: "The key stays.",
      pending: "Removing the key… the agent restarts without it.",
      removed: "Key removed: the agent shows local metrics and sends nothing.",
      result: "save-result",
      save,
    });
    if (answer !== null) {
      $("service").focus();
    }
  });
}

// `enabled`: what the agent found on this computer, or null when it could not be read.
function show_startup(enabled) {
  const startup = $("startup");
  startup.checked = enabled === true;
  startup.indeterminate = enabled !== true && enabled !== false;
  $("startup-known").textContent = startup.indeterminate
    ? "Could not read whether start at login is on."
    : `Read from this computer: ZARVO Desktop ${enabled ? "starts" : "does not start"} when you log in.`;
}

// `load()` re-reads the settings and resolves to them, or to null.
function setup_startup(load) {
  const startup = $("startup");
  startup.addEventListener("change", async () => {
    const wanted = startup.checked;
    startup.disabled = true;
    feedback("startup-result", "pending", wanted ? "Turning start at login on…" : "Turning start at login off…");
    try {
      const answer = await set_startup(wanted);
      if (answer?.ok !== true) {
        throw new Error("the agent refused");
      }
      const now = await load();
      if (now === null) {
        feedback("startup-result", "failure", "Asked for, but the agent could not say whether it is set.");
      } else if (now.start_at_login === wanted) {
        feedback("startup-result", "success", `Start at login is ${wanted ? "on" : "off"}.`);
      } else {
        feedback("startup-result", "failure",
          `Asked for, but start at login is still ${now.start_at_login ? "on" : "off"}.`);
      }
    } catch (failure) {
      startup.checked = !wanted;
      feedback("startup-result", "failure", `Not changed: ${failure.message}.`);
    } finally {
      startup.disabled = false;
      startup.focus();
    }
  });
}

function setup_logs() {
  const logs = $("open-logs");
  logs.addEventListener("click", async () => {
    logs.disabled = true;
    feedback("logs-result", "pending", "Opening the log folder…");
    try {
      await open_logs();
      feedback("logs-result", "success", "Asked the file manager to show the log folder.");
    } catch (failure) {
      feedback("logs-result", "failure", `Could not ask for the log folder: ${failure.message}.`);
    } finally {
      logs.disabled = false;
    }
  });
}

// Brings the view's read-only parts in line with the agent state.
export function show_settings(state) {
  const masked = as_text(state.api_key_masked ?? "");
  set_text($("api-key-current"), masked
    ? `Saved key: ${masked}. Enter a new key to replace it.`
    : "No key saved: the agent shows local metrics and sends nothing.");
  set_hidden($("remove-key"), !masked);
  const service = $("service");
  if (!service.dataset.edited && document.activeElement !== service && typeof state.service === "string" &&
      service.value !== state.service) {
    service.value = state.service;
  }
  const log = as_text(state.log_path ?? "");
  const folder = log.replace(/[\\/][^\\/]*$/, "");
  set_text($("log-folder"), folder ? `Folder: ${folder}` : "");
  set_text($("config-file"), state.config_path ? `Settings file: ${as_text(state.config_path)}` : "");
}
