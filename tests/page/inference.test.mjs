// The last inference against a fake inference service on 127.0.0.1: the answer as a table and
// a badge, an error in red with its status and detail, the countdown, and each inference marked
// on the inference lane, also for a page opened later, from the agent's history.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import {
  ARTIFACTS, READY_MS, charts, open_page, shown, start_agent, start_inference_service, use_browser,
  wait_for_text,
} from "./harness.mjs";

use_browser();

// Waits until the inference lane marks at least `count` inferences; resolves to the counts of
// its marks by verdict.
async function wait_for_marks(page, count) {
  await page.waitForFunction((wanted) => Number(document.querySelector("#lane .uplot")?.dataset.marks) >= wanted,
    count, { timeout: READY_MS * 2, polling: 200 });
  return page.evaluate(() => JSON.parse(document.querySelector("#lane .uplot").dataset.verdicts));
}

describe("last inference", () => {
  test("an answer as a table and a badge, an error in red, each marked on the lane", async () => {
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
    assert.deepEqual(await wait_for_marks(page, 1), { normal: 1, attention: 0, other: 0, error: 0 });
    assert.equal(await page.textContent("#inference-badge"), "Normalanomaly: false · score: 0.125 · label: normal <b>");
    assert.ok(service.analyses >= 1);

    service.answer = { status: 503, body: "maintenance window" };
    await wait_for_text(page, "#inference", /^Error 503maintenance window$/, READY_MS * 2);
    assert.equal(await page.evaluate(() => document.getElementById("inference").classList.contains("failed")), true);
    const colour = await page.evaluate(() => getComputedStyle(document.querySelector("#inference .error-title")).color);
    assert.equal(colour, "rgb(192, 38, 45)", "red, in the light theme that headless Chromium has");
    const verdicts = await wait_for_marks(page, 2);
    assert.ok(verdicts.normal >= 1 && verdicts.error >= 1, JSON.stringify(verdicts));
    assert.match(await page.textContent("#inference-badge"), /^Errorerror: 503 · detail: maintenance window$/);
    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, "inference-error-light.png"), fullPage: true });

    // A page opened now learns the earlier inferences from the history.
    const later = await open_page(agent, { color_scheme: "dark" });
    const remembered = await wait_for_marks(later.page, 2);
    assert.ok(remembered.normal >= 1 && remembered.error >= 1, JSON.stringify(remembered));
    const marked = await charts(later.page);
    assert.ok(marked.length > 0 && marked.every((chart) => chart.marks === 0), "no marks across the charts");
    assert.match(await later.page.textContent("#inference-time"), /^at \d\d:\d\d:\d\d \(/);
    await later.page.screenshot({ path: path.join(ARTIFACTS, "inference-error-dark.png"), fullPage: true });
    assert.deepEqual(errors, []);
    assert.deepEqual(later.errors, []);
  });
});
