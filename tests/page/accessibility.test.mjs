// axe-core (from npm) on every view of the page, in both themes, at the window's usual and
// smallest sizes, with results, an alert rule and the device's verdicts on screen: no rule of
// its WCAG 2 A and AA sets may be broken. The script is handed to the page through the
// debugging protocol, which the page's own policy (no inline script) does not govern.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, test } from "node:test";

import { open_page, start_agent, start_inference_service, until, use_browser } from "./harness.mjs";

const CLOCK = String.raw`\d\d:\d\d:\d\d`;
const PERCENT = String.raw`[\d.]+ %`;

use_browser();

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The broken rules on the page as it is now: "rule (impact): target, target …" lines.
async function broken_rules(page) {
  await page.evaluate(AXE);
  const result = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] } }));
  return result.violations.map((rule) =>
    `${rule.id} (${rule.impact}): ${rule.nodes.slice(0, 5).map((node) => node.target.join(" ")).join(", ")}`);
}

describe("accessibility", () => {
  test("every view breaks no WCAG 2 A or AA rule, in both themes and at both sizes", async () => {
    const service = await start_inference_service();
    service.answer = { status: 200, body: { anomaly: true, score: 0.75, label: "anomaly" } };
    const agent = await start_agent({
      settings: {
        api_key: "k-axe-0123456789", api_url: service.url, infer_interval: 1, sample_hz: 2,
        alert_1: "cpu_percent above -1",
      },
    });
    for (const color_scheme of ["light", "dark"]) {
      for (const viewport of [{ width: 940, height: 700 }, { width: 640, height: 420 }]) {
        const { page, errors } = await open_page(agent, { viewport, color_scheme });
        await until(async () => Number(await page.evaluate(() =>
          document.querySelector("#lane .uplot")?.dataset.marks ?? 0)) >= 2, "two results on the lane", 30_000);
        for (const view of ["overview", "host", "settings"]) {
          await page.click(`[role="tab"][data-view="${view}"]`);
          await page.waitForTimeout(1500);  // the view's first answers drawn
          assert.deepEqual(await broken_rules(page), [], `${view}, ${color_scheme}, ${viewport.width} px`);
        }
        if (color_scheme === "light" && viewport.width === 940) {
          // The lane reads its results from the keyboard as the charts read their points.
          await page.click('[role="tab"][data-view="overview"]');
          await page.focus("#lane .lane-plot");
          assert.match(await page.getAttribute("#lane .lane-plot", "aria-label"), /^Inference results on this range: \d+ results/);
          await page.keyboard.press("ArrowLeft");
          assert.match(await page.textContent("#lane .lane-hover"), new RegExp(`^${CLOCK} Needs attention \\(`));
        }
        assert.deepEqual(errors, []);
        await page.close();
      }
    }
  });

  test("each chart is reached by Tab, says its range and values, and the arrow keys read its points", async () => {
    const agent = await start_agent({ settings: { sample_hz: 2 } });
    const { page, errors } = await open_page(agent, { viewport: { width: 940, height: 700 } });
    await until(async () => Number(await page.getAttribute('[data-chart="cpu"]', "data-points")) >= 6, "a few points");
    const focused = () => page.evaluate(() => {
      const node = document.activeElement;
      const card = node.closest("[data-chart]");
      return card && {
        chart: card.dataset.chart,
        label: node.getAttribute("aria-label"),
        role: node.getAttribute("role"),
        readout: card.querySelector("[aria-live]").textContent,
        when: card.querySelector(".chart-when").textContent,
        value: card.querySelector(".legend-value").textContent,
      };
    });

    // The charts come right after the range bar's controls.
    await page.focus("#download-csv");
    let cpu = null;
    for (let presses = 0; presses < 5 && cpu === null; presses++) {
      await page.keyboard.press("Tab");
      cpu = await focused();
    }
    assert.equal(cpu?.chart, "cpu");
    assert.equal(cpu.role, "img");
    const summary = new RegExp(`^Processor, ${CLOCK} to ${CLOCK}\\. latest (${PERCENT}), lowest (${PERCENT}), ` +
      `highest (${PERCENT})\\. Arrow keys step through the values\\.$`).exec(cpu.label);
    assert.ok(summary, cpu.label);
    const [latest, lowest, highest] = summary.slice(1).map(parseFloat);
    assert.ok(lowest <= latest && latest <= highest, cpu.label);

    // A step reads the newest point, and the header shows it with its time.
    await page.keyboard.press("ArrowLeft");
    const newest = await focused();
    assert.match(newest.readout, new RegExp(`^${CLOCK}: ${PERCENT}$`));
    assert.equal(newest.readout, `${newest.when}: ${newest.value}`);
    await page.keyboard.press("Home");
    const first = await focused();
    assert.ok(first.when < newest.when, `${first.when} before ${newest.when}`);
    assert.equal(first.readout, `${first.when}: ${first.value}`);

    // Leaving puts the newest values back; the next chart says its own series.
    await page.keyboard.press("Tab");
    const memory = await focused();
    assert.equal(memory?.chart, "memory");
    assert.match(memory.label, /^Memory, .* latest /);
    assert.equal(await page.textContent('[data-chart="cpu"] .chart-when'), "");
    await page.focus('[data-chart="network"] .chart-plot');
    assert.match((await focused()).label, /^Network.*: latest .*; .*: latest .*\. Arrow keys/);
    assert.deepEqual(errors, []);
  });
});
