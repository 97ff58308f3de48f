// The settings view: the API key and the service (saved together; the agent restarts its
// worker with them), the start-at-login switch and the log folder button. Every action says
// what it is doing, then how it ended, in the feedback line below its control.
import { open_logs, save_config, set_startup } from "./api.js";
import { $, as_text, set_text } from "./dom.js";

// The agent cannot report whether start at login is on; the page remembers the last choice
// that the agent confirmed, on this computer only.
const STARTUP_KEY = "zarvo-desktop.start-at-login";

function feedback(id, kind, text) {
  const node = $(id);
  node.className = `feedback ${kind}`;
  node.textContent = text;
}

function remembered_startup() {
  try {
    const value = localStorage.getItem(STARTUP_KEY);
    return value === null ? null : value === "true";
  } catch {
    return null; // storage turned off
  }
}

function remember_startup(enabled) {
  try {
    localStorage.setItem(STARTUP_KEY, String(enabled));
  } catch {
    // Only the memory of the choice is lost; the choice itself is made.
  }
}

// `hold_polling(promise)` keeps the page from asking for the state until the promise settles:
// a save holds the agent's only server thread while the worker restarts. `refresh()` asks for
// the state at once.
export function setup_settings({ hold_polling, refresh }) {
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

  const startup = $("startup");
  const known = remembered_startup();
  startup.checked = known === true;
  $("startup-known").textContent = known === null
    ? "Not set from this page yet: the agent cannot tell whether it is on."
    : "Shows your last choice, set on this computer.";
  startup.addEventListener("change", async () => {
    const wanted = startup.checked;
    startup.disabled = true;
    feedback("startup-result", "pending", wanted ? "Turning start at login on…" : "Turning start at login off…");
    try {
      const answer = await set_startup(wanted);
      if (answer?.ok !== true) {
        throw new Error("the agent refused");
      }
      remember_startup(wanted);
      $("startup-known").textContent = "Shows your last choice, set on this computer.";
      feedback("startup-result", "success",
        `Start at login is ${wanted ? "on" : "off"}: set on this computer.`);
    } catch (failure) {
      startup.checked = !wanted;
      feedback("startup-result", "failure", `Not changed: ${failure.message}.`);
    } finally {
      startup.disabled = false;
      startup.focus();
    }
  });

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
