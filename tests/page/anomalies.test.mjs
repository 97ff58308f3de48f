// The device's own verdicts on the page: an instrument on a virtual serial line read 20 times a
// second with no API key, which the detector learns and then sees shift: the warm-up line while
// it learns, then the lane's flagged mark, the mark on the channel's chart, and the explanation
// in the list, read whole on a click and on hovering the mark.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import {
  ARTIFACTS, DEAD_SERVICE, open_page, start_agent, start_instrument, use_browser,
} from "./harness.mjs";

use_browser();

const HZ = 20;
const WARMUP_READINGS = 300;
const LEARNED_MS = (WARMUP_READINGS / HZ) * 1000 + 20_000;

// A noisy level (a fixed sequence), shifted up when `shift` is set.
function noisy_level() {
  let n = 0;
  const level = { shift: 0 };
  level.line = () => {
    n++;
    const noise = 0.2 * Math.sin(n * 12.9898) * Math.cos(n * 78.233);
    return `${(20 + noise + level.shift).toFixed(3)}\n`;
  };
  return level;
}

describe("unusual readings", () => {
  test("the warm-up line, then a flagged shift on the lane and the chart, explained", async () => {
    const level = noisy_level();
    const instrument = await start_instrument("R", level.line);
    const agent = await start_agent({
      settings: {
        api_url: DEAD_SERVICE, backend: "serial", sample_without_key: true, sample_hz: HZ,
        serial_port: instrument.port, serial_read_cmd: "R", serial_timeout: 0.5,
      },
    });
    const { page, errors } = await open_page(agent);

    const lane = page.locator("#anomaly-lane");
    await lane.waitFor({ state: "visible" });
    await page.waitForFunction(() => /Learning what is usual for ch0/.test(
      document.querySelector(".anomaly-learning")?.textContent ?? ""), null, { polling: 200 });
    await page.waitForFunction(() => document.querySelector(".anomaly-learning")?.hidden === true,
      null, { timeout: LEARNED_MS, polling: 500 });
    assert.equal(await page.locator(".anomaly-entry").count(), 0, "flagged before the shift");

    level.shift = 3;
    await page.waitForFunction(() => Number(document.querySelector("#anomaly-lane .uplot")?.dataset.flagged) >= 1,
      null, { timeout: 10_000, polling: 200 });
    await page.waitForFunction(() => Number(document.querySelector('[data-chart="ch0"]')?.dataset.anomalies) >= 1,
      null, { timeout: 10_000, polling: 200 });
    const entry = page.locator(".anomaly-entry").first();
    const text = await entry.textContent();
    assert.match(text, /ch0 2[2-4](\.\d+)?, usual 19\.\d+-20\.\d+ over the last/);

    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, "anomalies-flagged.png"), fullPage: true });
    await entry.click();
    assert.match(await page.locator(".anomaly-picked").textContent(), /score 1\.00.*ch0: score/);

    // Hovering the flagged mark names it too.
    const box = await page.locator("#anomaly-lane .u-over").boundingBox();
    const flagged_x = await page.evaluate(() => {
      const plot = document.querySelector("#anomaly-lane .uplot");
      return Number(plot.dataset.flagged) > 0;
    });
    assert.ok(flagged_x);
    let named = false;
    for (let x = box.x + box.width - 1; x > box.x && !named; x -= 3) {
      await page.mouse.move(x, box.y + box.height / 2);
      named = /unusual: ch0/.test(await page.locator("#anomaly-lane .lane-hover").textContent());
    }
    assert.ok(named, "no mark named on hovering the lane");
    assert.deepEqual(errors, []);
  });

  test("hidden while local detection is off", async () => {
    const agent = await start_agent({ settings: { api_url: DEAD_SERVICE, local_detection: false } });
    const { page, errors } = await open_page(agent);
    await page.waitForFunction(() => document.querySelector("#reading tr"), null, { polling: 200 });
    await page.waitForTimeout(2500);
    assert.equal(await page.locator("#anomaly-lane").isVisible(), false);
    assert.deepEqual(errors, []);
  });
});
