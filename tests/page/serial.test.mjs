// The serial backend on a virtual serial line (socat): one chart per numeric channel, text
// fields and port failures shown as text, the charts unharmed by keys that come and go; an
// instrument with thousands of channels, and values far beyond a card's width.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import {
  ARTIFACTS, DEAD_SERVICE, READY_MS, charts, open_page, record_main_thread, shown, shown_timestamp, start_agent,
  start_instrument, use_browser, wait_for_newer_timestamp, wait_for_text,
} from "./harness.mjs";

use_browser();

const FEW = "23.5, 48.2,OK,nan\r\n";
const MANY = `${Array.from({ length: 11 }, (_, i) => i + 0.5).join(",")}\n`;

const CHARTED = 24;
const CHANNELS = 10_000;
const LONG_LINE_TIMEOUT_S = 3;

// An agent reading `line()` from a virtual instrument. A long line needs a longer read time-out
// (seconds): one cut short by it leaves its tail to be read as the next line.
async function start_serial_agent(line, serial_timeout = 0.3) {
  const instrument = await start_instrument("R", line);
  const agent = await start_agent({
    settings: {
      api_key: "k-serial-0123456789", api_url: DEAD_SERVICE, backend: "serial",
      serial_port: instrument.port, serial_baud: 9600, serial_timeout, serial_read_cmd: "R",
      sample_hz: 2, infer_interval: 300,
    },
  });
  return { instrument, agent };
}

// A line of CHANNELS one-digit fields (20 KB), which change from one line to the next.
function many_channels() {
  let count = 0;
  return () => {
    count++;
    return `${Array.from({ length: CHANNELS }, (_, i) => (i + count) % 10).join(",")}\n`;
  };
}

// The channel table's rows in the document: key, value and whether its button may be pressed.
function table_rows(page) {
  return page.evaluate(() => [...document.querySelectorAll("#channel-table tbody tr[data-key]")].map((row) => ({
    key: row.dataset.key,
    value: row.cells[1].textContent,
    chartable: row.querySelector("button")?.disabled === false,
  })));
}

async function wait_for_charts(page, ids) {
  await page.waitForFunction((wanted) => {
    const shown_ids = [...document.querySelectorAll("[data-chart]")].map((card) => card.dataset.chart);
    return JSON.stringify(shown_ids) === JSON.stringify(wanted);
  }, ids, { timeout: READY_MS, polling: 100 })
    .catch(async () => {
      // A page frozen by its work would never answer the question of which charts it shows.
      const shown_ids = await Promise.race([
        charts(page).then((found) => JSON.stringify(found.map((chart) => chart.id))),
        new Promise((resolve) => setTimeout(resolve, READY_MS, "unknown: the page does not answer")),
      ]);
      assert.fail(`charts ${shown_ids}, not ${ids}`);
    });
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
    assert.equal(failed.status, "Serial instrument → service voltmere");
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

describe("an instrument with many channels", () => {
  const first_channels = Array.from({ length: CHARTED }, (_, i) => `ch${i}`);

  test("10 000 channels: 24 charts, the rest in a table of the rows in view, no long task", async () => {
    const { agent } = await start_serial_agent(many_channels(), LONG_LINE_TIMEOUT_S);
    let main_thread_tasks;
    const { page, errors } = await open_page(agent, {
      before_load: async (page) => { main_thread_tasks = await record_main_thread(page); },
    });

    await wait_for_charts(page, first_channels);
    await page.waitForSelector('#channel-table tr[data-key="ch24"]', { timeout: READY_MS });
    assert.equal(await page.getAttribute("#channel-table", "aria-rowcount"), String(CHANNELS - CHARTED + 1));
    assert.equal(await page.textContent("#channel-count"), "(9,976)");
    const rows = await table_rows(page);
    assert.ok(rows.length < 60, `${rows.length} rows in the document`);
    assert.deepEqual(rows.slice(0, 3).map((row) => row.key), ["ch24", "ch25", "ch26"]);
    assert.ok(rows.every((row) => /^\d$/.test(row.value) && row.chartable), JSON.stringify(rows.slice(0, 3)));
    // The live reading lists the line, cut short, and the charted channels; the others are in
    // the table.
    const reading = (await shown(page)).reading;
    assert.deepEqual(reading.map(([key]) => key), ["raw", ...first_channels]);
    assert.match(reading[0][1], /^[\d,]{200}… \(19,999 characters\)$/);

    // The next readings update the rows in place.
    const ch30 = await page.$('#channel-table tr[data-key="ch30"]');
    const before = await ch30.evaluate((row) => row.cells[1].textContent);
    await wait_for_newer_timestamp(page, await shown_timestamp(page));
    await page.waitForFunction(([row, value]) => row.cells[1].textContent !== value, [ch30, before],
      { timeout: READY_MS });
    assert.equal(await ch30.evaluate((row) => row.isConnected), true, "the row was rebuilt");

    // Scrolled to the end, the last channels are in the document instead of the first.
    await page.$eval("#channel-scroll", (node) => { node.scrollTop = node.scrollHeight; });
    await page.waitForSelector('#channel-table tr[data-key="ch9999"]', { timeout: READY_MS });
    const end = await table_rows(page);
    assert.ok(end.length < 60 && !end.some((row) => row.key === "ch30"), `${end.length} rows`);

    // From the start, with the history, the first charts and the table, to the last reading,
    // no task held the page for long: every one took under 200 ms of processor time.
    await wait_for_newer_timestamp(page, await shown_timestamp(page));
    const tasks = await main_thread_tasks();
    assert.ok(tasks.length > 100, `${tasks.length} tasks recorded`);
    const longest = Math.round(Math.max(...tasks));
    assert.ok(longest < 200, `a task of ${longest} ms`);
    assert.equal((await charts(page)).length, CHARTED);

    await mkdir(ARTIFACTS, { recursive: true });
    await page.$eval("#channel-scroll", (node) => { node.scrollTop = 0; });
    await page.screenshot({ path: path.join(ARTIFACTS, "serial-10000-channels.png"), fullPage: true });
    assert.deepEqual(errors, []);
  });

  test("a channel found in the table is charted in place of another, from the keyboard", async () => {
    const { agent } = await start_serial_agent(many_channels(), LONG_LINE_TIMEOUT_S);
    const { page, errors } = await open_page(agent);
    await page.waitForSelector('#channel-table tr[data-key="ch24"]', { timeout: READY_MS });

    await page.focus("#channel-filter");
    await page.keyboard.type("5000");
    await page.waitForFunction(() => document.querySelector("#channel-count").textContent === "(1 of 9,976)",
      null, { timeout: READY_MS });
    assert.deepEqual((await table_rows(page)).map((row) => row.key), ["ch5000"]);
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Chart channel 5000");
    await page.keyboard.press("Enter");

    await wait_for_charts(page, [...first_channels.slice(0, CHARTED - 1), "ch5000"]);
    assert.equal(await page.textContent("#channel-result"), "Channel 5000 is charted now, in place of channel 23.");
    await page.waitForFunction(() => /^\d$/.test(document.querySelector('[data-chart="ch5000"] .legend-value').textContent),
      null, { timeout: READY_MS });
    // Channel 23 is back in the table; channel 5000 has left it and the live reading lists it.
    await page.fill("#channel-filter", "");
    await page.waitForSelector('#channel-table tr[data-key="ch23"]', { timeout: READY_MS });
    assert.equal(await page.$('#channel-table tr[data-key="ch5000"]'), null);
    const reading = (await shown(page)).reading.map(([key]) => key);
    assert.ok(reading.includes("ch5000") && !reading.includes("ch23"), String(reading));

    await mkdir(ARTIFACTS, { recursive: true });
    await page.locator("#channel-list").screenshot({ path: path.join(ARTIFACTS, "serial-channel-table.png") });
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
