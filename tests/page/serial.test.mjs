// The serial backend on a virtual serial line (socat): one chart per numeric channel, text
// fields and port failures shown as text, the charts unharmed by keys that come and go; values
// far beyond a card's width.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import {
  ARTIFACTS, DEAD_SERVICE, READY_MS, charts, open_page, shown, start_agent, start_instrument, use_browser,
  wait_for_text,
} from "./harness.mjs";

use_browser();

const FEW = "23.5, 48.2,OK,nan\r\n";
const MANY = `${Array.from({ length: 11 }, (_, i) => i + 0.5).join(",")}\n`;

// An agent reading `line()` from a virtual instrument.
async function start_serial_agent(line) {
  const instrument = await start_instrument("R", line);
  const agent = await start_agent({
    settings: {
      api_key: "k-serial-0123456789", api_url: DEAD_SERVICE, backend: "serial",
      serial_port: instrument.port, serial_baud: 9600, serial_timeout: 0.3, serial_read_cmd: "R",
      sample_hz: 2, infer_interval: 300,
    },
  });
  return { instrument, agent };
}

async function wait_for_charts(page, ids) {
  await page.waitForFunction((wanted) => {
    const shown_ids = [...document.querySelectorAll("[data-chart]")].map((card) => card.dataset.chart);
    return JSON.stringify(shown_ids) === JSON.stringify(wanted);
  }, ids, { timeout: READY_MS, polling: 100 })
    .catch(async () => assert.fail(`charts ${JSON.stringify((await charts(page)).map((c) => c.id))}, not ${ids}`));
}

describe("serial backend", () => {
  test("one chart per numeric channel; text, NaN and port failures as text", async () => {
    let line = FEW;
    const { instrument, agent } = await start_serial_agent(() => line);
    const { page, errors } = await open_page(agent);

    // ch2 is text and ch3 is not a number: neither has a chart.
    await wait_for_charts(page, ["ch0", "ch1"]);
    await page.waitForSelector('#reading tr[data-key="ch3"]', { timeout: READY_MS });
    const few = await shown(page);
    assert.deepEqual(few.reading, [
      ["raw", "23.5, 48.2,OK,nan"], ["ch0", "23.5"], ["ch1", "48.2"], ["ch2_raw", "OK"], ["ch3", "NaN"],
    ]);
    assert.equal(few.agent.backend, "serial (serial instrument)");
    const [ch0, ch1] = await charts(page);
    assert.deepEqual([ch0.values, ch1.values], [["23.5"], ["48.2"]]);

    // More fields: more charts, in the order of their numbers.
    line = MANY;
    const all = Array.from({ length: 11 }, (_, i) => `ch${i}`);
    await wait_for_charts(page, all);
    await page.waitForFunction(() => document.querySelector('[data-chart="ch10"] .legend-value')?.textContent === "10.5",
      null, { timeout: READY_MS });

    // Unplugged: the port fails, which the page says, and the charts stay as they were.
    await instrument.unplug();
    const notice = await wait_for_text(page, "#reading-notice", /^Serial port: ./);
    assert.ok(notice.length > "Serial port: ".length);
    const failed = await shown(page);
    assert.deepEqual(failed.reading.map(([key]) => key), ["serial_error"]);
    assert.equal(await page.getAttribute('#reading tr[data-key="serial_error"] td', "class"), "error-text");
    assert.match(failed.status, /^Running: serial → voltmere$/);
    assert.deepEqual((await charts(page)).map((chart) => chart.id), all);
    // Their headlines keep the last values, marked with the time they are from.
    assert.match(await page.textContent('[data-chart="ch10"] .chart-when'), /^at \d\d:\d\d:\d\d$/);
    assert.equal(await page.getAttribute('[data-chart="ch10"] .legend-value', "class"), "legend-value old");

    await mkdir(ARTIFACTS, { recursive: true });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.screenshot({ path: path.join(ARTIFACTS, "serial-dark.png"), fullPage: true });
    assert.deepEqual(errors, []);
  });
});

describe("values far beyond a card's width", () => {
  test("take the exponent form and stay inside their cards, at 640 by 420", async () => {
    const { agent } = await start_serial_agent(() => "1e308,-1e308,1.5e-12,123456789.5\n");
    const { page, errors } = await open_page(agent, { viewport: { width: 640, height: 420 } });
    await wait_for_charts(page, ["ch0", "ch1", "ch2", "ch3"]);
    await page.waitForFunction(() => document.querySelector('[data-chart="ch0"] .legend-value').textContent !== "–",
      null, { timeout: READY_MS });

    const expected = ["1e308", "-1e308", "1.5e-12", "123,456,789.5"];
    assert.deepEqual((await charts(page)).map((chart) => chart.values[0]), expected);
    assert.deepEqual((await shown(page)).reading.slice(1).map(([, text]) => text), expected);
    const widths = await page.evaluate(() => ({
      page: [document.documentElement.scrollWidth, document.documentElement.clientWidth],
      cards: [...document.querySelectorAll(".card")].map((card) => [card.scrollWidth, card.clientWidth]),
    }));
    assert.ok(widths.page[0] <= widths.page[1], `page scrollWidth ${widths.page}`);
    assert.ok(widths.cards.every(([scroll, client]) => scroll <= client), JSON.stringify(widths.cards));

    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, "serial-huge-values-640.png"), fullPage: true });
    assert.deepEqual(errors, []);
  });
});
