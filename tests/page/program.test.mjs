// The program's own controls on the page: Pause sampling / Resume and Quit.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { NO_ANSWER_MS, READY_MS, RUNNING, fetch_json, open_page, start_agent, until, use_browser, wait_for_text } from "./harness.mjs";

use_browser();

async function pause_button(page) {
  return page.$eval("#pause-sampling", (node) => ({
    text: node.textContent, pressed: node.getAttribute("aria-pressed"), disabled: node.disabled,
  }));
}

describe("program controls", () => {
  test("Pause sampling shows Resume, the agent says paused, and Resume undoes it", async () => {
    const agent = await start_agent();
    const { page, errors } = await open_page(agent);
    await wait_for_text(page, "#status", RUNNING);
    await until(async () => !(await pause_button(page)).disabled, "the pause control");
    assert.deepEqual(await pause_button(page), { text: "Pause sampling", pressed: "false", disabled: false });

    await page.click("#pause-sampling");
    await wait_for_text(page, "#pause-sampling", /^Resume sampling$/);
    assert.equal((await pause_button(page)).pressed, "true");
    assert.deepEqual(await fetch_json(agent, "api/sampling"), { paused: true });

    await page.click("#pause-sampling");
    await wait_for_text(page, "#pause-sampling", /^Pause sampling$/);
    assert.deepEqual(await fetch_json(agent, "api/sampling"), { paused: false });

    // Paused elsewhere (the status icon's menu): the page follows.
    await fetch(new URL("api/pause", agent.url), { method: "POST", body: '{"paused": true}' });
    await wait_for_text(page, "#pause-sampling", /^Resume sampling$/);
    assert.deepEqual(errors, []);
  });

  test("Quit asks first, then stops the program and shows that it has stopped", async () => {
    const agent = await start_agent();
    const { page, errors } = await open_page(agent);
    await wait_for_text(page, "#status", RUNNING);

    await page.click("#quit");
    assert.equal(await page.isVisible("#quit-confirm"), true);
    await page.click("#quit-no");
    assert.equal(await page.isVisible("#quit-confirm"), false);
    await new Promise((resolve) => setTimeout(resolve, 1500)); // a stop would have ended it by now
    assert.equal(agent.child.exitCode, null);
    assert.deepEqual(await fetch_json(agent, "api/sampling"), { paused: false });

    await page.click("#quit");
    await page.click("#quit-yes");
    const [code] = await agent.exited;
    assert.equal(code, 0);
    await page.waitForSelector("#banner:not([hidden])", { timeout: NO_ANSWER_MS });
    await wait_for_text(page, "#banner-text", /^ZARVO Desktop has stopped/, READY_MS);
    await wait_for_text(page, "#status-text", /^ZARVO Desktop has stopped$/);
    assert.equal(await page.isVisible("#quit"), false);
    assert.deepEqual(errors, []);
  });
});
