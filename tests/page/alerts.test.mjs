// Alerts as the user meets them in the page, against the built program: the notice of an alert
// that fires while the page is open, what "Test now" says with and without the desktop's
// notification service (a fake one on a private session bus), and the warning beside a rule
// whose source the newest reading lacks.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  DEAD_SERVICE, READY_MS, after_test, fetch_json, open_page, start_agent, until, use_browser, wait_for_text,
} from "./harness.mjs";

use_browser();

const NOTIFY_TESTS = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "notify");
const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: undefined };

// The first line `child` prints.
function first_line(child) {
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (more) => {
      text += more;
      if (text.includes("\n")) {
        resolve(text.slice(0, text.indexOf("\n")).trim());
      }
    });
    child.once("exit", (code) => reject(new Error(`${child.spawnfile} exited with ${code} before a line`)));
  });
}

// A private session bus with a fake notification service on it: { address, calls() }. The
// service runs on Debian's Python, which has the D-Bus bindings.
async function notification_service() {
  const folder = await mkdtemp(path.join(tmpdir(), "zarvo-page-bus-"));
  const config = path.join(folder, "bus.conf");
  await writeFile(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=${path.join(folder, "bus")}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--print-address", "--nofork"],
    { stdio: ["ignore", "pipe", "ignore"] });
  const record = path.join(folder, "calls.jsonl");
  await writeFile(record, "");
  after_test(async () => {
    daemon.kill();
    await rm(folder, { recursive: true, force: true });
  });
  const address = await first_line(daemon);
  const service = spawn("/usr/bin/python3", [path.join(NOTIFY_TESTS, "fake_notification_server.py"), address, record],
    { stdio: ["ignore", "pipe", "inherit"] });
  after_test(() => service.kill());
  assert.equal(await first_line(service), "ready");
  const calls = async () => (await readFile(record, "utf8")).split("\n").filter(Boolean).map((line) => JSON.parse(line));
  return { address, calls };
}

// Saves `settings` as the page would, from inside it.
async function save_settings(page, settings) {
  const answer = await page.evaluate(async (body) => {
    const response = await fetch("api/settings", { method: "POST", headers: { "Content-Type": "application/json" }, body });
    return response.json();
  }, JSON.stringify(settings));
  assert.equal(answer.ok, true, JSON.stringify(answer));
}

describe("alerts in the page", () => {
  test("an alert that fires while the page is open gets one notice until dismissed; older ones get none", async () => {
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE, alert_1: "cpu_percent above -1" }, env: NO_BUS });
    await until(async () => (await fetch_json(agent, "/api/alerts")).alerts.length === 1, "the first alert");
    const { page, errors } = await open_page(agent);
    await wait_for_text(page, "#alert-list", /cpu_percent above -1/);
    assert.equal(await page.isVisible("#alert-notices"), false, "the alert from before the page opened");

    await save_settings(page, { alert_2: "cpu_percent above -2" });
    await wait_for_text(page, "#alert-notices", /^Alert: cpu_percent above -2 \([^)]+\)Dismiss$/);
    assert.equal(await page.locator("#alert-notices .alert-notice").count(), 1);
    assert.equal(await page.getAttribute("#alert-notices", "aria-live"), "polite");
    // Later polls of the same alerts add nothing.
    await page.waitForTimeout(3500);
    assert.equal(await page.locator("#alert-notices .alert-notice").count(), 1);

    await page.click("#alert-notices button:text('Dismiss')");
    assert.equal(await page.isVisible("#alert-notices"), false);
    await page.waitForTimeout(3500);
    assert.equal(await page.isVisible("#alert-notices"), false, "a dismissed notice stays away");
    assert.deepEqual(errors, []);
  });

  test("Test now says the notification went to the desktop's notification service", async () => {
    const bus = await notification_service();
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE, alert_1: "cpu_percent above -1" },
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const { page, errors } = await open_page(agent);
    await page.click("#tab-settings");
    await page.waitForSelector("#rule-alert_1", { timeout: READY_MS });
    await page.click("li[data-key=alert_1] button:text('Test now')");
    await wait_for_text(page, "#rule-alert_1-result",
      /^Holds now \(value [^)]+\): test notification sent to the desktop's notification service\.$/);
    // The alert itself was shown too, at its own time.
    await until(async () => (await bus.calls()).some((call) => /^Test: cpu_percent above -1\n/.test(call.body)),
      "the test notification");
    assert.deepEqual(errors, []);
  });

  test("a rule whose source the newest reading or answer lacks is warned of beside it and still saves", async () => {
    const agent = await start_agent({
      settings: { api_url: DEAD_SERVICE, alert_1: "cpu_percnt above 5", alert_2: "cpu_percent above 500", alert_3: "inference error" },
      env: NO_BUS,
    });
    const { page, errors } = await open_page(agent);
    await until(async () => "cpu_percent" in ((await fetch_json(agent, "/api/state")).latest_reading ?? {}), "a reading");
    await page.click("#tab-settings");
    await wait_for_text(page, "#rule-alert_1-warning", /^cpu_percnt is not in the newest reading\.$/);
    for (const key of ["alert_2", "alert_3"]) {
      assert.equal(await page.isVisible(`#rule-${key}-warning`), false, key);
    }
    assert.match(await page.getAttribute("#rule-alert_1", "aria-describedby"), /rule-alert_1-warning/);

    // A rule typed in is checked once it is left; it saves all the same.
    await page.click("#add-rule");
    await page.keyboard.type("nosuch.member below 1");
    await page.keyboard.press("Tab");
    await wait_for_text(page, "#rule-alert_4-warning", /^nosuch\.member is not in the newest reading\.$/);
    await page.click("#save-rules");
    await wait_for_text(page, "#alerts-result", /^Saved: 1 rule changed\.$/);
    assert.deepEqual(errors, []);
  });
});
