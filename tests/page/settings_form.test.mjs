// The form of every setting, the serial port picker, the alert rule editor and the removal of
// the key, against the built program: what the page sends, what the settings file then holds,
// and what the form shows of the agent's answer.
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import {
  ARTIFACTS, DEAD_SERVICE, READY_MS, RUNNING, open_page, start_agent, start_instrument, use_browser, wait_for_text,
} from "./harness.mjs";

use_browser();

function config_file(agent) {
  return path.join(agent.home, ".zarvo", "config.yaml");
}

// The settings file as key: value; the values the program writes are JSON but for YAML's
// escapes, which these tests do not use.
async function settings_in_file(agent) {
  const lines = (await readFile(config_file(agent), "utf8")).split("\n").filter(Boolean);
  return Object.fromEntries(lines.map((line) => {
    const colon = line.indexOf(":");
    const text = line.slice(colon + 1).trim();
    let value;
    try {
      value = text === "" ? null : JSON.parse(text);
    } catch {
      value = text;
    }
    return [line.slice(0, colon), value];
  }));
}

// Opens the settings view and waits until the form shows the agent's settings.
async function open_form(agent, options) {
  const opened = await open_page(agent, options);
  await opened.page.click("#tab-settings");
  await wait_for_text(opened.page, "#setting-infer_interval-hint", /Default: 300 seconds \(left empty\)\./);
  return opened;
}

// The bodies of the page's POST /api/settings requests, as sent.
function posted_settings(page) {
  const bodies = [];
  page.on("request", (request) => {
    if (request.method() === "POST" && new URL(request.url()).pathname === "/api/settings") {
      bodies.push(request.postData());
    }
  });
  return bodies;
}

function field_state(page, key) {
  return page.evaluate((name) => {
    const input = document.getElementById(`setting-${name}`);
    const error = document.getElementById(`${input.id}-error`);
    return {
      value: input.value,
      invalid: input.getAttribute("aria-invalid") === "true",
      error: error.textContent,
      described: (input.getAttribute("aria-describedby") ?? "").split(" ").includes(error.id),
    };
  }, key);
}

describe("settings form", () => {
  test("a refused save shows each reason at its field and changes nothing; a valid one saves only the changes", async () => {
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE, infer_interval: 300, service: "voltmere" } });
    const { page, errors } = await open_form(agent);
    const bodies = posted_settings(page);
    assert.equal(await page.inputValue("#setting-api_url"), DEAD_SERVICE);
    assert.equal(await page.inputValue("#setting-backend"), "psutil");
    assert.match(await page.textContent("#setting-serial_baud-hint"), /Default: 9600 baud \(left empty\)\./);
    assert.match(await page.textContent("#setting-dashboard_port-hint"), /next start/);
    const before = await readFile(config_file(agent), "utf8");

    await page.fill("#setting-sample_hz", "0");
    await page.fill("#setting-serial_baud", "9600.0");
    await page.fill("#setting-api_url", "ftp://127.0.0.1/");
    await page.click("#save-settings");
    await wait_for_text(page, "#all-settings-result", /^Not saved: the agent refused 3 settings; nothing changed\./);
    assert.deepEqual(bodies, ['{"api_url": "ftp://127.0.0.1/", "sample_hz": 0, "serial_baud": 9600.0}']);
    for (const key of ["sample_hz", "serial_baud", "api_url"]) {
      const state = await field_state(page, key);
      assert.ok(state.invalid && state.described && state.error.length > 0, `${key}: ${JSON.stringify(state)}`);
    }
    assert.equal((await field_state(page, "infer_interval")).invalid, false);
    assert.equal(await page.evaluate(() => document.activeElement.id), "setting-api_url", "focus on the first in the form");
    assert.equal(await readFile(config_file(agent), "utf8"), before);

    await page.fill("#setting-sample_hz", "2");
    await page.fill("#setting-serial_baud", "19200");
    await page.fill("#setting-api_url", DEAD_SERVICE);
    await page.fill("#setting-history_days", "7");
    await page.fill("#setting-dashboard_port", "17999");
    await page.selectOption("#setting-backend", "serial");
    await page.fill("#setting-infer_interval", ""); // back to the default
    await page.click("#save-settings");
    await wait_for_text(page, "#all-settings-result", /^Saved .*; the agent restarted with them\. Dashboard port, History on disk take effect at the next start\.$/);
    assert.deepEqual(JSON.parse(bodies[1]),
      { backend: "serial", sample_hz: 2, infer_interval: null, serial_baud: 19200, dashboard_port: 17999, history_days: 7 });
    const saved = await settings_in_file(agent);
    assert.deepEqual(
      [saved.backend, saved.sample_hz, saved.serial_baud, saved.dashboard_port, saved.history_days, saved.api_url, saved.service],
      ["serial", 2, 19200, 17999, 7, DEAD_SERVICE, "voltmere"]);
    assert.equal("infer_interval" in saved, false);
    for (const [key, value] of [["sample_hz", "2"], ["serial_baud", "19200"], ["history_days", "7"], ["infer_interval", "300"]]) {
      assert.deepEqual(await field_state(page, key), { value, invalid: false, error: "", described: true }, key);
    }

    // Nothing changed: nothing is sent.
    await page.click("#save-settings");
    await wait_for_text(page, "#all-settings-result", /^Nothing to save/);
    assert.equal(bodies.length, 2);
    assert.deepEqual(errors, []);
  });

  test("one save from the keyboard alone: tab to a field, type, Enter; a refusal puts the focus on the field", async () => {
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE } });
    const { page } = await open_form(agent);
    await page.focus("#setting-api_url");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "setting-backend");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "setting-sample_without_key");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "setting-sample_hz");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("-1");
    await page.keyboard.press("Enter");
    await wait_for_text(page, "#all-settings-result", /^Not saved/);
    assert.equal(await page.evaluate(() => document.activeElement.id), "setting-sample_hz");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("0.5");
    await page.keyboard.press("Enter");
    await wait_for_text(page, "#all-settings-result", /^Saved sample_hz;/);
    assert.equal((await settings_in_file(agent)).sample_hz, 0.5);
  });

  test("the port picker lists the configured pty, marks it absent once unplugged, and takes a typed path", async () => {
    const instrument = await start_instrument("READ\n", () => "1.0,2.0\n");
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE, serial_port: instrument.port } });
    const { page, errors } = await open_form(agent);
    const options = () => page.evaluate(() => [...document.querySelectorAll("#serial-port-list option")]
      .map((option) => ({ value: option.value, label: option.label })));
    await wait_for_text(page, "#serial-ports-result", /serial ports? found/);
    assert.match(await page.textContent("#serial-ports-result"), new RegExp(instrument.port.replace(/[.]/g, "\\.")));
    const listed = (await options()).find((option) => option.value === instrument.port);
    assert.ok(listed && !/not present/.test(listed.label), JSON.stringify(await options()));
    assert.equal(await page.getAttribute("#setting-serial_port", "list"), "serial-port-list");

    await instrument.unplug();
    await page.focus("#find-ports");
    await page.keyboard.press("Enter");
    await page.waitForFunction((port) => [...document.querySelectorAll("#serial-port-list option")]
      .some((option) => option.value === port && /not present/.test(option.label)), instrument.port,
    { timeout: READY_MS });

    await page.fill("#setting-serial_port", "/dev/ttyS7");
    await page.click("#save-settings");
    await wait_for_text(page, "#all-settings-result", /^Saved serial_port;/);
    assert.equal((await settings_in_file(agent)).serial_port, "/dev/ttyS7");
    assert.equal(await page.inputValue("#setting-serial_port"), "/dev/ttyS7");
    assert.deepEqual(errors, []);
  });

  test("the key is removed only when confirmed; the field never holds it", async () => {
    const key = "k-0123456789abcdefghijklmnopqrstuvwxyz-end";
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE, api_key: key } });
    const { page } = await open_form(agent);
    await wait_for_text(page, "#api-key-current", /Saved key: k-01234567\*\*\*\*-end\./);
    assert.equal(await page.inputValue("#api-key"), "");
    assert.equal(await page.isVisible("#remove-key"), true);

    page.once("dialog", (dialog) => dialog.dismiss());
    await page.click("#remove-key");
    await wait_for_text(page, "#save-result", /^The key stays\.$/);
    assert.equal((await settings_in_file(agent)).api_key, key);

    page.once("dialog", (dialog) => dialog.accept());
    await page.click("#remove-key");
    await wait_for_text(page, "#save-result", /^Key removed/);
    assert.ok(!(await settings_in_file(agent)).api_key, "no key in the file");
    await wait_for_text(page, "#api-key-current", /No key saved/);
    assert.equal(await page.isVisible("#remove-key"), false);
    assert.equal((await page.content()).includes(key), false);
  });

  test("the receiver's token is removed from its field's Remove, only when confirmed", async () => {
    const token = "rw-0123456789abcdefghijklmnopqrstuvwxyz-end";
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE, remote_write_token: token } });
    const { page, errors } = await open_form(agent);
    const bodies = posted_settings(page);
    await wait_for_text(page, "#setting-remote_write_token-hint", /Saved: rw-\S+\*{4}-end\./);
    assert.equal(await page.inputValue("#setting-remote_write_token"), "");
    assert.equal(await page.isVisible("#remove-remote_write_token"), true);
    assert.equal(await page.isVisible("#remove-api_key"), false, "no second button for the API key");

    page.once("dialog", (dialog) => dialog.dismiss());
    await page.click("#remove-remote_write_token");
    await wait_for_text(page, "#all-settings-result", /^The receiver's token stays\.$/);
    assert.equal((await settings_in_file(agent)).remote_write_token, token);

    page.once("dialog", (dialog) => {
      assert.match(dialog.message(), /^Remove the saved receiver's token\? Remote write then sends no token/);
      dialog.accept();
    });
    await page.click("#remove-remote_write_token");
    await wait_for_text(page, "#all-settings-result", /^Removed the receiver's token\.$/);
    assert.deepEqual(bodies, ['{"remote_write_token":""}']);
    assert.ok(!(await settings_in_file(agent)).remote_write_token, "no token in the file");
    await wait_for_text(page, "#setting-remote_write_token-hint", /None saved\./);
    assert.equal(await page.isVisible("#remove-remote_write_token"), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), "setting-remote_write_token");
    assert.equal((await page.content()).includes(token), false);
    assert.deepEqual(errors, []);
  });
});

describe("alert rule editor", () => {
  test("a rule added and saved is there after a reload; Test now says whether it holds; a bad rule is refused at its field", async () => {
    // No session bus: Test now says that no notification was shown, and why.
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE }, env: { DBUS_SESSION_BUS_ADDRESS: undefined } });
    const { page, errors } = await open_form(agent);
    await wait_for_text(page, "#status", RUNNING);
    assert.equal(await page.isVisible("#alert-rules-empty"), true);

    await page.click("#add-rule");
    assert.equal(await page.evaluate(() => document.activeElement.id), "rule-alert_1");
    await page.keyboard.type("cpu_percent above -1");
    await page.click("li[data-key=alert_1] button:text('Test now')");
    await wait_for_text(page, "#rule-alert_1-result", /^Holds now \(value [^)]+\), but no desktop notification was shown: no notification service on this desktop: no session bus \(DBUS_SESSION_BUS_ADDRESS is not set\)\.$/);
    await page.click("#save-rules");
    await wait_for_text(page, "#alerts-result", /^Saved: 1 rule changed\.$/);
    assert.equal((await settings_in_file(agent)).alert_1, "cpu_percent above -1");

    await page.reload();
    await page.click("#tab-settings");
    await page.waitForSelector("#rule-alert_1", { timeout: READY_MS });
    assert.equal(await page.inputValue("#rule-alert_1"), "cpu_percent above -1");

    // A rule that does not read: Test now says why, a save is refused at the rule's field.
    await page.click("#add-rule");
    await page.keyboard.type("cpu_percent abve 9");
    await page.click("li[data-key=alert_2] button:text('Test now')");
    await wait_for_text(page, "#rule-alert_2-result", /^Does not read: .+/);
    const before = await readFile(config_file(agent), "utf8");
    await page.click("#save-rules");
    await wait_for_text(page, "#alerts-result", /^Not saved: the agent refused 1 rule; nothing changed\./);
    assert.equal(await page.getAttribute("#rule-alert_2", "aria-invalid"), "true");
    assert.notEqual(await page.textContent("#rule-alert_2-error"), "");
    assert.equal(await readFile(config_file(agent), "utf8"), before);

    // Removing both: the first from the settings, the second was never saved.
    await page.click("li[data-key=alert_2] button:text('Remove')");
    await page.click("li[data-key=alert_1] button:text('Remove')");
    await page.click("#save-rules");
    await wait_for_text(page, "#alerts-result", /^Saved: 1 rule changed\.$/);
    assert.equal("alert_1" in (await settings_in_file(agent)), false);
    await page.reload();
    await page.click("#tab-settings");
    await wait_for_text(page, "#setting-infer_interval-hint", /Default/);
    assert.equal(await page.isVisible("#alert-rules-empty"), true);
    assert.deepEqual(errors, []);
  });
});

describe("settings view layout", () => {
  test("every control has a label, and the view fits 640 px wide in both themes, errors shown", async () => {
    const agent = await start_agent({
      settings: { api_url: DEAD_SERVICE, serial_read_cmd: "MEAS:VOLT:DC? (@101:120)", alert_1: "cpu_percent abve 9" },
    });
    await mkdir(ARTIFACTS, { recursive: true });
    for (const [width, height] of [[940, 700], [640, 420]]) {
      for (const color_scheme of ["dark", "light"]) {
        const { page, errors } = await open_form(agent, { viewport: { width, height }, color_scheme });
        await page.click("#add-rule");
        await page.fill("#setting-serial_timeout", "soon");
        await page.click("#save-settings");
        await wait_for_text(page, "#all-settings-result", /^Not saved/);
        assert.notEqual(await page.textContent("#rule-alert_1-error"), "", "the rule in the file does not read");
        const unlabelled = await page.evaluate(() => [...document.querySelectorAll(
          "#view-settings input, #view-settings select")].filter((control) => control.labels.length === 0)
          .map((control) => control.id));
        assert.deepEqual(unlabelled, []);
        const wide = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(wide <= width, `${width}x${height} ${color_scheme}: ${wide} px wide`);
        await page.screenshot({ path: path.join(ARTIFACTS, `settings-form-${width}-${color_scheme}.png`), fullPage: true });
        assert.deepEqual(errors, []);
        await page.close();
      }
    }
  });
});
