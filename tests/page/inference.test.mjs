// The last inference against a fake inference service on 127.0.0.1: the answer as a table,
// an error in red with its status and detail, the countdown, and the inference times marked on
// the charts, also for a page opened later, from the agent's history.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import {
  ARTIFACTS, READY_MS, charts, open_page, shown, start_agent, start_inference_service, use_browser,
  wait_for_text,
} from "./harness.mjs";

use_browser();

// Waits until every chart marks at least `count` inferences on its time axis.
function wait_for_marks(page, count) {
  return page.waitForFunction((wanted) => {
    const plots = [...document.querySelectorAll("[data-chart] .uplot")];
    return plots.length > 0 && plots.every((plot) => Number(plot.dataset.marks) >= wanted);
  }, count, { timeout: READY_MS * 2, polling: 200 });
}

describe("last inference", () => {
  test("an answer as a table, an error in red, each marked on the charts", async () => {
    const service = await start_inference_service();
    service.answer = { status: 200, body: { anomaly: false, score: 0.125, label: "normal <b>" } };
    const agent = await start_agent({
      settings: { api_key: "k-inference-0123456789", api_url: service.url, infer_interval: 3, sample_hz: 2 },
    });
    const { page, errors } = await open_page(agent);

    await wait_for_text(page, "#next-in", /^\d+ s$/);
    assert.match(await page.textContent("#buffer"), /^\d+ readings? waiting$/);
    assert.equal(await page.isHidden("#not-sending"), true);

    await page.waitForSelector("#inference table", { timeout: READY_MS * 2 });
    const answered = await shown(page);
    assert.deepEqual(answered.inference_rows, { anomaly: "false", score: "0.125", label: "normal <b>" });
    assert.match(await page.textContent("#inference-time"), /^at \d\d:\d\d:\d\d \(just now\)$/);
    assert.equal(await page.evaluate(() => document.getElementById("inference").classList.contains("failed")), false);
    await wait_for_marks(page, 1);
    assert.ok(service.analyses >= 1);

    service.answer = { status: 503, body: "maintenance window" };
    await wait_for_text(page, "#inference", /^Error 503maintenance window$/, READY_MS * 2);
    assert.equal(await page.evaluate(() => document.getElementById("inference").classList.contains("failed")), true);
    const colour = await page.evaluate(() => getComputedStyle(document.querySelector("#inference .error-title")).color);
    assert.equal(colour, "rgb(192, 38, 45)", "red, in the light theme that headless Chromium has");
    await wait_for_marks(page, 2);
    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, "inference-error-light.png"), fullPage: true });

    // A page opened now learns the earlier inferences from the history.
    const later = await open_page(agent, { color_scheme: "dark" });
    await later.page.waitForSelector("[data-chart] .uplot", { timeout: READY_MS });
    const marked = await charts(later.page);
    assert.ok(marked.every((chart) => chart.marks >= 2), JSON.stringify(marked));
    assert.match(await later.page.textContent("#inference-time"), /^at \d\d:\d\d:\d\d \(/);
    await later.page.screenshot({ path: path.join(ARTIFACTS, "inference-error-dark.png"), fullPage: true });
    assert.deepEqual(errors, []);
    assert.deepEqual(later.errors, []);
  });
});
