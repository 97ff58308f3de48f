// The inference lane as the agent stored the results: one mark per result while the page stays
// open, every mark with its verdict on every range (buckets of counts on the long ones), a strip
// tall enough to see whatever the time labels take, "Answer · score" over the whole range, and
// the last stored result in "Last inference" after a restart.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, test } from "node:test";

import { ARTIFACTS, READY_MS, open_page, start_agent, start_inference_service, until, use_browser } from "./harness.mjs";

use_browser();

const HERE = path.dirname(fileURLToPath(import.meta.url));
const KIND_OF = { n: "normal", a: "attention", e: "error", o: "other", u: "other" };

// What the lane drew: { marks, normal, attention, other, error, bar_height }, or null.
function drawn(page) {
  return page.evaluate(() => {
    const plot = document.querySelector("#lane .uplot");
    return plot && !document.getElementById("lane").hidden
      ? { marks: Number(plot.dataset.marks), ...JSON.parse(plot.dataset.verdicts), bar_height: Number(plot.dataset.barHeight) }
      : null;
  });
}

// The verdicts of the agent's stored results of the last `range` seconds, by kind.
async function stored_verdicts(page, range) {
  const lane = await page.evaluate(async (seconds) => (await (await fetch(`api/history?range=${seconds}`)).json()).lane, range);
  const counts = { normal: 0, attention: 0, other: 0, error: 0 };
  for (const letter of lane.verdicts) {
    counts[KIND_OF[letter]]++;
  }
  return counts;
}

// A history file of 30 days: a reading a minute, a result every 2 minutes whose verdicts
// change in a pattern, and one every 10 s in the last 15 minutes.
function write_month(home, now) {
  const script = `
import json, sys
sys.path.insert(0, ${JSON.stringify(path.join(HERE, "../e2e"))})
from pathlib import Path
from history_file import write_history, history_path
now = ${now}
readings = [(now - 30 * 86400 + 60 * i, {"cpu_percent": 10 + i % 50, "mem_percent": 40.0, "mem_used_mb": 123.0})
            for i in range(30 * 1440)]
def answer(i):
    if i % 7 == 0:
        return {"error": 503, "detail": "down"}
    return {"label": "anomaly" if i % 5 == 0 else "normal", "score": (i % 10) / 10}
results = [(now - 30 * 86400 + 120 * i + 30, answer(i)) for i in range(30 * 720 - 8)]
results += [(now - 890 + 10 * i, answer(i)) for i in range(88)]
write_history(history_path(Path(${JSON.stringify(home)})), readings, results)
print(json.dumps([time for time, _ in results]))
`;
  return JSON.parse(execFileSync("python3", ["-c", script], { encoding: "utf8" }));
}

describe("the inference lane", () => {
  test("one mark per stored result, in its verdict's colour, while the page stays open", async () => {
    const service = await start_inference_service();
    // Verdicts by turns: normal, needs attention, error.
    const turns = [{ status: 200, body: { label: "ok", score: 0.2 } }, { status: 200, body: { anomaly: true, score: 0.8 } },
      { status: 503, body: "busy" }];
    Object.defineProperty(service, "answer", { get: () => turns[service.analyses % turns.length] });
    const agent = await start_agent({
      settings: { api_key: "k-lane-0123456789", api_url: service.url, infer_interval: 1, sample_hz: 2 },
    });
    const { page, errors } = await open_page(agent, { viewport: { width: 940, height: 700 } });
    await until(async () => ((await drawn(page))?.marks ?? 0) >= 9, "nine marks", READY_MS * 3);
    // Results keep coming every second and the page learns of each at its next poll, so the
    // lane and the agent's answer are compared until a moment when no result is on its way:
    // a lane that drew a result twice never agrees with the answer.
    let compared = null;
    const kinds = (d) => ({ normal: d.normal, attention: d.attention, other: d.other, error: d.error });
    try {
      await until(async () => {
        const before = await drawn(page);
        const stored = await stored_verdicts(page, 900);
        const after = await drawn(page);
        compared = { before, stored };
        return before.marks === after.marks && JSON.stringify(kinds(before)) === JSON.stringify(stored);
      }, "the lane agreeing with the stored results");
    } catch {
      // Reported below with the counts of the last try.
    }
    const { before, stored } = compared;
    assert.deepEqual(kinds(before), stored, "the lane's marks are the stored results");
    assert.equal(before.marks, stored.normal + stored.attention + stored.other + stored.error);
    assert.ok(stored.attention >= 2 && stored.error >= 2, JSON.stringify(stored));
    assert.deepEqual(errors, []);
  });

  test("every range keeps every verdict, the strip at least 12 px, the answer charted over the whole range", async () => {
    const now = Date.now() / 1000;
    const home = await mkdtemp(path.join(tmpdir(), "zarvo-page-home-"));
    const times = write_month(home, now);
    const again = await start_agent({ settings: { sample_hz: 1 }, home });
    await mkdir(ARTIFACTS, { recursive: true });
    for (const viewport of [{ width: 940, height: 700 }, { width: 640, height: 420 }]) {
      const { page, errors } = await open_page(again, { viewport });
      for (const [label, seconds] of [["15 min", 900], ["24 h", 86400], ["7 d", 7 * 86400], ["30 d", 30 * 86400]]) {
        await page.click(`#ranges button:text-is("${label}")`);
        // Every stored result of the span drawn, give or take a bucket at its ends.
        const slack = seconds > 86400 ? 60 : 0;
        let expected = 0;
        const lane = await until(async () => {
          const now_drawn = await drawn(page);
          const from = Number(await page.getAttribute("#lane", "data-from"));
          const to = Number(await page.getAttribute("#lane", "data-to"));
          expected = times.filter((time) => time >= from && time <= to).length;
          const total = now_drawn ? now_drawn.normal + now_drawn.attention + now_drawn.other + now_drawn.error : 0;
          return to - from > seconds * 0.9 - 60 && Math.abs(total - expected) <= slack ? now_drawn : null;
        }, `${label}: ${expected} results on the lane (${JSON.stringify(await drawn(page))})`);
        assert.ok(lane.bar_height >= 12, `${label} ${viewport.width}: the strip is ${lane.bar_height} px`);
        assert.ok(lane.attention > 0 && lane.error > 0 && lane.normal > 0, `${label}: ${JSON.stringify(lane)}`);
        if (seconds > 900) {
          const oldest = Number(await page.getAttribute('[data-chart="answer-score"]', "data-oldest"));
          assert.ok(oldest < now - seconds + 3600, `${label}: "Answer · score" starts at ${oldest}, the range at ${now - seconds}`);
        }
        if (seconds > 86400) {
          // Hovering a day in the middle of the range tells that day's date and its own figures,
          // not today's memory in use beside a past percent.
          const memory = page.locator('[data-chart="memory"] .u-over');
          const box = await memory.boundingBox();
          await memory.hover({ position: { x: box.width / 2, y: box.height / 2 } });
          const when = await page.textContent('[data-chart="memory"] .chart-when');
          assert.match(when, /^\d{1,2} [A-Z][a-z]{2},? \d{2}:\d{2}$/, `${label}: the hovered moment reads "${when}"`);
          assert.equal(await page.textContent('[data-chart="memory"] .chart-details'), "Used: 123 MB", label);
          await page.mouse.move(0, 0);
        }
        await page.screenshot({ path: path.join(ARTIFACTS, `lane-${seconds}-${viewport.width}.png`) });
      }
      assert.deepEqual(errors, []);
    }
  });

  test("after a restart the last stored result fills Last inference, with its time", async () => {
    const service = await start_inference_service();
    service.answer = { status: 200, body: { label: "anomaly", score: 0.75 } };
    const first = await start_agent({
      settings: { api_key: "k-lane-0123456789", api_url: service.url, infer_interval: 1, sample_hz: 2 },
    });
    await until(async () => service.analyses >= 2, "two analyses");
    first.child.kill("SIGTERM");
    await first.exited;
    const again = await start_agent({ settings: { sample_hz: 2 }, home: first.home });
    const { page, errors } = await open_page(again);
    await page.waitForSelector("#inference table", { timeout: READY_MS });
    const rows = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll("#inference tr")]
      .map((row) => [row.cells[0].textContent, row.cells[1].textContent])));
    assert.deepEqual(rows, { label: "anomaly", score: "0.75" });
    assert.match(await page.textContent("#inference-time"), /^at \d\d:\d\d:\d\d \(.+\), from before the restart$/);
    assert.match(await page.textContent("#inference-badge"), /^Needs attention/);
    assert.deepEqual(errors, []);
  });
});
