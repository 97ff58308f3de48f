// The settings view against the built program: saving the API key and the service, start at
// login as the system has it, and the log folder, each driven from the keyboard where a person
// would.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import {
  ARTIFACTS, DEAD_SERVICE, READY_MS, RUNNING, fake_xdg_open, open_page, shown, shown_timestamp, start_agent, until,
  use_browser, wait_for_newer_timestamp, wait_for_text,
} from "./harness.mjs";

use_browser();

// Opens the settings view with the keyboard: the arrow keys move along the tabs, Settings is
// the last (Overview, Host, Settings), so the left arrow from the first comes round to it.
async function open_settings(page) {
  await page.focus("#tab-overview");
  await page.keyboard.press("ArrowLeft");
  await page.waitForSelector("#view-settings", { state: "visible" });
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-settings");
  assert.equal(await page.isHidden("#view-overview"), true);
}

async function feedback(page, id) {
  return page.evaluate((name) => {
    const node = document.getElementById(name);
    return { text: node.textContent, kind: node.classList.contains("failure") ? "failure"
      : node.classList.contains("success") ? "success" : "other" };
  }, id);
}

describe("settings view", () => {
  test("a save is refused without a key, then saved with one; a save that gets no answer says so", async () => {
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE, infer_interval: 300 } });
    const config = path.join(agent.home, ".zarvo", "config.yaml");
    const { page, errors } = await open_page(agent);
    await wait_for_text(page, "#status", RUNNING);
    await open_settings(page);
    assert.equal(await page.getAttribute("#api-key", "type"), "password");
    assert.equal(await page.inputValue("#service"), "voltmere");
    assert.match(await page.textContent("#api-key-current"), /No key saved/);

    // Refused: an empty key.
    const before = await readFile(config, "utf8");
    await page.focus("#api-key");
    await page.keyboard.press("Enter");
    await wait_for_text(page, "#save-result", /API key is required/);
    assert.equal((await feedback(page, "save-result")).kind, "failure");
    assert.equal(await readFile(config, "utf8"), before);

    // Saved: the agent restarts with the key; only its masked form comes back.
    const key = "k-0123456789abcdefghijklmnopqrstuvwxyz-end";
    await page.fill("#api-key", key);
    await page.fill("#service", "voltmere");
    await page.keyboard.press("Enter");
    await wait_for_text(page, "#save-result", /^Saved\. The agent restarted with service "voltmere"\./);
    assert.equal((await feedback(page, "save-result")).kind, "success");
    assert.equal(await page.inputValue("#api-key"), "");
    await wait_for_text(page, "#api-key-current", /Saved key: k-01234567\*\*\*\*-end\./);
    await page.waitForFunction(() => !/no API key/.test(document.getElementById("status").textContent),
      null, { timeout: READY_MS });
    const saved = await shown(page);
    assert.equal(saved.agent.api_key_masked, "k-01234567****-end");
    assert.equal(saved.agent.has_api_key, "yes, every 5:00");
    assert.equal(saved.agent.backend, "psutil (host metrics)");
    assert.equal(saved.status, "Host metrics → service voltmere");
    assert.ok((await readFile(config, "utf8")).includes(key));
    assert.equal((await page.content()).includes(key), false, "the full key is never shown");

    // No answer: a folder stands where the settings file must go, so the save fails and the
    // agent closes the connection without a word.
    await rm(config);
    await mkdir(config);
    await writeFile(path.join(config, "keep"), "x");
    await page.fill("#api-key", "k-another-key-0000");
    await page.click("#save");
    await wait_for_text(page, "#save-result", /^Not saved: the agent sent no answer\./);
    assert.equal((await feedback(page, "save-result")).kind, "failure");
    assert.equal(await page.isEnabled("#save"), true);
    await mkdir(ARTIFACTS, { recursive: true });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.screenshot({ path: path.join(ARTIFACTS, "settings-not-saved-dark.png"), fullPage: true });
    // The page goes on showing the agent, which still has the key saved before.
    await wait_for_newer_timestamp(page, await shown_timestamp(page));
    const after = await shown(page);
    assert.equal(after.banner, null);
    assert.equal(after.agent.api_key_masked, "k-01234567****-end");
    assert.deepEqual(errors, []);
  });

  test("the switch sets start at login and shows what the system has; the button shows the log folder", async () => {
    const xdg = await fake_xdg_open();
    const agent = await start_agent({ path_first: xdg.folder });
    const entry = path.join(agent.home, ".config", "autostart", "zarvo-desktop.desktop");
    const { page, errors } = await open_page(agent);
    await wait_for_text(page, "#status", RUNNING);
    await open_settings(page);
    await wait_for_text(page, "#startup-known", /does not start when you log in/);
    assert.equal(await page.isChecked("#startup"), false);

    await page.focus("#startup");
    await page.keyboard.press("Space");
    await wait_for_text(page, "#startup-result", /^Start at login is on\.$/);
    const text = await readFile(entry, "utf8");
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.match(text, /\nExec=.*zarvo-desktop\n/);
    assert.equal(await page.isChecked("#startup"), true);

    // After a reload the switch shows what the agent finds on this computer.
    await page.reload();
    await page.waitForSelector("#view-settings", { state: "visible" });
    await wait_for_text(page, "#startup-known", /starts when you log in/);
    assert.equal(await page.isChecked("#startup"), true);

    await page.focus("#startup");
    await page.keyboard.press("Space");
    await wait_for_text(page, "#startup-result", /^Start at login is off\.$/);
    assert.equal(existsSync(entry), false);
    assert.equal(await page.isChecked("#startup"), false);

    // An entry made outside the page is shown too: the state is read, not remembered.
    await writeFile(entry, text);
    await page.reload();
    await wait_for_text(page, "#startup-known", /starts when you log in/);
    assert.equal(await page.isChecked("#startup"), true);
    await rm(entry);
    await page.reload();
    await wait_for_text(page, "#startup-known", /does not start when you log in/);
    assert.equal(await page.isChecked("#startup"), false);

    await page.focus("#open-logs");
    await page.keyboard.press("Enter");
    await wait_for_text(page, "#logs-result", /^Asked the file manager to show the log folder\.$/);
    const folder = path.join(agent.home, ".local", "share", "zarvo-desktop", "logs");
    const calls = await until(async () => {
      const lines = await xdg.calls();
      return lines.length > 0 && lines;
    }, "a call of xdg-open");
    assert.deepEqual(calls, [folder]);
    assert.match(await page.textContent("#log-folder"), new RegExp(`Folder: ${folder}$`));
    assert.deepEqual(errors, []);

    // A switch that gets no answer goes back to where it was and says why.
    agent.child.kill("SIGTERM");
    await agent.exited;
    await page.click("#startup");
    await wait_for_text(page, "#startup-result", /^Not changed: the agent sent no answer\.$/);
    assert.equal(await page.isChecked("#startup"), false);
  });
});
