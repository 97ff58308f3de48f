// Looking back on the page: the range buttons and the shared, zoomable time axis, the inference
// lane's verdict colours and alert marks, the list of recent results after a restart of the
// program, the CSV download, the stopped agent, and a hidden page that asks for nothing.
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import {
  ARTIFACTS, NO_ANSWER_MS, READY_MS, open_page, serve_alerts, start_agent, start_inference_service, until,
  use_browser, wait_for_text,
} from "./harness.mjs";

use_browser();

// The time span of every chart and of the lane: [{ id, from, to, banded }].
function spans(page) {
  return page.evaluate(() => [...document.querySelectorAll("[data-chart], #lane")]
    .filter((node) => !node.hidden && node.dataset.from !== undefined)
    .map((node) => ({
      id: node.dataset.chart ?? "lane",
      from: Number(node.dataset.from),
      to: Number(node.dataset.to),
      banded: node.dataset.banded === "true",
    })));
}

// Waits until every chart (and the lane) spans `seconds` (within a second); returns the spans.
async function wait_for_span(page, seconds, what) {
  let last = [];
  await until(async () => {
    last = await spans(page);
    return last.length >= 2 && last.every(({ from, to }) => Math.abs(to - from - seconds) < 1);
  }, `${what}: ${JSON.stringify(last)}`);
  return last;
}

async function lane_counts(page) {
  return page.evaluate(() => {
    const plot = document.querySelector("#lane .uplot");
    return plot ? { ...JSON.parse(plot.dataset.verdicts), alerts: Number(plot.dataset.alerts) } : null;
  });
}

// WCAG's contrast ratio of two computed "rgb(r, g, b)" colours.
function contrast(first, second) {
  const luminance = (text) => {
    const [r, g, b] = text.match(/[\d.]+/g).slice(0, 3).map((value) => {
      const channel = Number(value) / 255;
      return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

describe("looking back", () => {
  test("range buttons set the span of every chart; a drag zooms them all, a double-click goes back", async () => {
    const agent = await start_agent({ settings: { sample_hz: 4 } });
    const { page, errors } = await open_page(agent, { viewport: { width: 940, height: 700 } });
    await page.waitForSelector('[data-chart="cpu"][data-from]', { timeout: READY_MS });
    await until(async () => (await spans(page)).length >= 3, "charts");

    const live = await spans(page);
    assert.ok(live.every(({ from, to }) => to - from >= 60 && to - from < 900), JSON.stringify(live));
    assert.ok(live.every(({ banded }) => !banded), "raw points have no band");

    for (const [label, seconds] of [["1 h", 3600], ["30 d", 2592000]]) {
      await page.click(`#ranges button:text-is("${label}")`);
      await wait_for_span(page, seconds, label);
      assert.equal(await page.getAttribute(`#ranges button:text-is("${label}")`, "aria-pressed"), "true");
    }
    const month = await spans(page);
    assert.ok(month.filter(({ id }) => id !== "lane").every(({ banded }) => banded), "buckets get their band");
    assert.match(await page.textContent("#charts-title"), /^Last 30 days$/);

    await page.click('#ranges button:text-is("15 min")');
    await until(async () => {
      const back = await spans(page);
      return back.length >= 3 && back.every(({ from, to }) => to - from < 900);
    }, "back to 15 min");
    const before = (await spans(page))[0];
    const box = await page.locator('[data-chart="cpu"] .u-over').boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    const zoomed = await spans(page);
    const width = before.to - before.from;
    for (const span of zoomed) {
      assert.ok(Math.abs(span.to - span.from - width * 0.3) < width * 0.05, `${span.id} zoomed: ${JSON.stringify(span)}`);
      assert.equal(span.from, zoomed[0].from, "all charts share the axis");
    }
    assert.equal(await page.isVisible("#unzoom"), true);

    await page.dblclick('[data-chart="memory"] .u-over');
    await until(async () => (await spans(page)).every(({ from, to }) => to - from >= width - 1), "the whole range again");
    assert.equal(await page.isHidden("#unzoom"), true);

    // Paused, the axis stays where it is while readings come; Live moves it on at once.
    await page.click("#pause");
    assert.equal(await page.textContent("#pause"), "Live");
    const held = (await spans(page))[0];
    const points = Number(await page.getAttribute('[data-chart="cpu"]', "data-points"));
    await page.waitForTimeout(1500);
    assert.deepEqual((await spans(page))[0], held, "paused");
    await page.click("#pause");
    await until(async () => (await spans(page))[0].to > held.to, "live again");
    assert.ok(Number(await page.getAttribute('[data-chart="cpu"]', "data-points")) > points);
    assert.deepEqual(errors, []);
  });

  test("the lane colours each result by its verdict, explains the colours and marks alerts", async () => {
    const service = await start_inference_service();
    const answers = [
      [{ status: "ok", score: 0.1 }, "normal"],
      [{ anomaly: true, score: 0.9 }, "attention"],
      [{ score: 0.5 }, "other"],
    ];
    service.answer = { status: 200, body: answers[0][0] };
    const agent = await start_agent({
      settings: { api_key: "k-history-0123456789", api_url: service.url, infer_interval: 2, sample_hz: 2 },
    });
    const alert_time = Date.now() / 1000 - 3;
    const { page, errors } = await open_page(agent, {
      viewport: { width: 940, height: 700 },
      before_load: (opened) => serve_alerts(opened, [{ time: alert_time, rule: "cpu_percent above 1", value: "7" }]),
    });

    for (const [index, [, kind]] of answers.entries()) {
      service.answer = { status: 200, body: answers[index][0] };
      await until(async () => ((await lane_counts(page))?.[kind] ?? 0) >= 1, `a ${kind} mark`, READY_MS * 2);
    }
    service.answer = { status: 500, body: "overloaded" };
    await until(async () => ((await lane_counts(page))?.error ?? 0) >= 1, "an error mark", READY_MS * 2);
    assert.equal((await lane_counts(page)).alerts, 1);

    const legend = await page.evaluate(() => [...document.querySelectorAll(".lane-legend li")].map((item) => ({
      text: item.textContent,
      colour: getComputedStyle(item.querySelector(".lane-swatch")).backgroundColor,
    })));
    const theme = await page.evaluate(() => Object.fromEntries(["--ok", "--warn", "--muted", "--error"].map((name) => {
      const probe = document.createElement("span");
      probe.style.color = `var(${name})`;
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return [name, colour];
    })));
    assert.deepEqual(legend.slice(0, 4), [
      { text: "Normal", colour: theme["--ok"] },
      { text: "Needs attention", colour: theme["--warn"] },
      { text: "Other answer", colour: theme["--muted"] },
      { text: "Error", colour: theme["--error"] },
    ]);
    assert.equal(legend[4].text, "Alert fired");

    // The list, newest first, the error in red.
    const listed = await page.evaluate(() => [...document.querySelectorAll("#result-list li")].map((item) => ({
      kind: item.querySelector(".result-kind").textContent,
      members: item.querySelector(".result-members").textContent,
      colour: getComputedStyle(item.querySelector(".result-members")).color,
    })));
    assert.equal(listed[0].kind, "Error");
    assert.equal(listed[0].colour, theme["--error"]);
    assert.ok(listed.some((item) => item.members === "status: ok · score: 0.1"), JSON.stringify(listed));
    assert.ok(listed.some((item) => item.members === "anomaly: true · score: 0.9"), JSON.stringify(listed));
    assert.match(await page.textContent("#inference-badge"), /^Error/);

    await mkdir(ARTIFACTS, { recursive: true });
    for (const color_scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: color_scheme });
      await page.setViewportSize({ width: 940, height: 700 });
      await page.waitForTimeout(200);
      await page.screenshot({ path: path.join(ARTIFACTS, `history-lane-${color_scheme}-940.png`), fullPage: true });
      await page.setViewportSize({ width: 640, height: 420 });
      await page.click('#ranges button:text-is("7 d")');
      await page.waitForTimeout(300);
      const { scroll, client } = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth,
      }));
      assert.ok(scroll <= client, `${color_scheme}: scrollWidth ${scroll} > ${client}`);
      await page.screenshot({ path: path.join(ARTIFACTS, `history-lane-${color_scheme}-640.png`), fullPage: true });
      await page.click('#ranges button:text-is("15 min")');
    }
    assert.deepEqual(errors, []);
  });

  test("the readings and results outlast a restart, and a click on a result moves the charts to its moment", async () => {
    const service = await start_inference_service();
    service.answer = { status: 200, body: { label: "anomaly", score: 0.75 } };
    const settings = { api_key: "k-history-0123456789", api_url: service.url, infer_interval: 2, sample_hz: 2 };
    const first = await start_agent({ settings });
    const opened = await open_page(first);
    await until(async () => (await opened.page.locator("#result-list li").count()) >= 2, "two results", READY_MS * 2);
    await opened.page.close();
    first.child.kill("SIGTERM");
    await first.exited;

    // Started again without a key: nothing new is sent, so whatever the list shows was kept.
    const restarted_at = Date.now() / 1000;
    const again = await start_agent({ settings: { sample_hz: 2 }, home: first.home });
    const { page, errors } = await open_page(again, { viewport: { width: 940, height: 700 } });
    // The live view starts with the minutes before the restart.
    await page.waitForSelector('[data-chart="cpu"][data-oldest]', { timeout: READY_MS });
    const oldest = Number(await page.getAttribute('[data-chart="cpu"]', "data-oldest"));
    assert.ok(oldest > 0 && oldest < restarted_at - 2, `oldest point ${oldest}, restart at ${restarted_at}`);
    await page.waitForSelector("#result-list li", { timeout: READY_MS });
    const kept = await page.evaluate(() => [...document.querySelectorAll("#result-list button")].map((button) => ({
      time: Number(button.dataset.time),
      kind: button.querySelector(".result-kind").textContent,
      members: button.querySelector(".result-members").textContent,
    })));
    assert.ok(kept.length >= 2, JSON.stringify(kept));
    for (const item of kept) {
      assert.deepEqual({ kind: item.kind, members: item.members },
        { kind: "Needs attention", members: "label: anomaly · score: 0.75" });
    }
    assert.ok(kept[0].time > kept[1].time, "newest first");

    await page.waitForSelector('[data-chart="cpu"][data-from]', { timeout: READY_MS });
    await page.click("#result-list li:last-child button");
    const picked = kept[kept.length - 1].time;
    await until(async () => {
      const now = await spans(page);
      return now.length > 0 && now.every(({ from, to }) => from < picked && picked < to && to - from < 300);
    }, "the charts around the picked result");
    // The list is below the charts: the page scrolls up to them, so that the zoom is seen.
    await until(() => page.evaluate(() => {
      const chart = document.querySelector('[data-chart="cpu"] .chart-plot').getBoundingClientRect();
      return chart.top >= document.querySelector(".topbar").getBoundingClientRect().bottom && chart.bottom <= innerHeight;
    }), "the charts on screen after the click");
    assert.deepEqual(errors, []);
  });

  test("Download CSV gives the range on screen", async () => {
    const agent = await start_agent({ settings: { sample_hz: 4 } });
    const { page, errors } = await open_page(agent);
    await page.waitForSelector('[data-chart="cpu"][data-points]', { timeout: READY_MS });
    await until(async () => Number(await page.getAttribute('[data-chart="cpu"]', "data-points")) >= 3, "a few points");
    await page.click('#ranges button:text-is("24 h")');
    assert.equal(await page.getAttribute("#download-csv", "href"), "api/history.csv?range=86400&names=1");
    assert.equal(await page.getAttribute("#download-sheet", "href"), "api/history.csv?range=86400&form=sheet&names=1");
    await page.click('#ranges button:text-is("15 min")');
    assert.equal(await page.getAttribute("#download-csv", "href"), "api/history.csv?range=900&names=1");

    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-csv")]);
    const text = await readFile(await download.path(), "utf8");
    const [header, ...rows] = text.trim().split(/\r?\n/);
    assert.equal(header.split(",")[0], "time");
    assert.ok(header.split(",").includes("cpu_percent"), header);
    assert.ok(rows.length >= 3, text);
    for (const row of rows) {
      assert.match(row, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z,/);
    }
    assert.match(download.suggestedFilename(), /^zarvo-history-15min-\d{8}-\d{4}\.csv$/);
    await page.click('#ranges button:text-is("7 d")');
    const [week] = await Promise.all([page.waitForEvent("download"), page.click("#download-csv")]);
    assert.match(week.suggestedFilename(), /^zarvo-history-7d-\d{8}-\d{4}\.csv$/);

    // The window tells the page where a download went, or why it failed.
    const told = async (detail) => {
      await page.evaluate((sent) => window.dispatchEvent(new CustomEvent("zarvo-download", { detail: sent })), detail);
      return page.textContent("#download-status");
    };
    assert.equal(await told({ ok: true, name: "zarvo-history-7d-20270103-1805 (1).csv", folder: "Downloads", path: "/h/Downloads/x" }),
      "Saved zarvo-history-7d-20270103-1805 (1).csv in Downloads.");
    assert.equal(await told({ ok: false, name: "zarvo-history.csv", error: "Permission denied" }),
      "Could not save zarvo-history.csv: Permission denied.");
    assert.equal(await page.isVisible("#download-status"), true);
    assert.deepEqual(errors, []);
  });

  test("zoomed, both downloads ask for exactly the seconds on screen; the spreadsheet's has dates and verdicts", async () => {
    const service = await start_inference_service();
    service.answer = { status: 200, body: { status: "ok", score: 0.25 } };
    const agent = await start_agent({
      settings: { api_key: "k-history-0123456789", api_url: service.url, infer_interval: 2, sample_hz: 4 },
    });
    const { page, errors } = await open_page(agent, { viewport: { width: 940, height: 700 } });
    await page.waitForSelector("#result-list li:nth-child(4)", { timeout: 2 * READY_MS });
    await until(async () => Number(await page.getAttribute('[data-chart="cpu"]', "data-points")) >= 12, "points");

    // A drag from before the first result to before the last one.
    const inferences = await page.evaluate(async () => (await (await fetch("api/history?range=900")).json()).inferences);
    const over = page.locator('[data-chart="cpu"] .u-over');
    await over.scrollIntoViewIfNeeded();
    const box = await over.boundingBox();
    const before = (await spans(page)).find(({ id }) => id === "cpu");
    const x_of = (time) => box.x + (box.width * (time - before.from)) / (before.to - before.from);
    await page.mouse.move(x_of(inferences[0] - 1.5), box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(x_of(inferences[inferences.length - 1] - 1), box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await until(() => page.isVisible("#unzoom"), "zoomed");
    const shown = (await spans(page)).find(({ id }) => id === "cpu");
    const from = Math.floor(shown.from);
    const to = Math.floor(shown.to) + 1;
    assert.equal(await page.getAttribute("#download-csv", "href"), `api/history.csv?from=${from}&to=${to}&names=1`);
    assert.equal(await page.getAttribute("#download-sheet", "href"), `api/history.csv?from=${from}&to=${to}&form=sheet&names=1`);

    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-sheet")]);
    const text = await readFile(await download.path(), "utf8");
    const [header, ...rows] = text.trim().split("\r\n");
    const columns = header.split(",");
    assert.equal(columns[0], "time (UTC)");
    for (const wanted of ["cpu_percent", "verdict", "results", "answer.score"]) {
      assert.ok(columns.includes(wanted), header);
    }
    const seconds = rows.map((row) => {
      assert.match(row, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,/);
      return Date.parse(`${row.slice(0, 19).replace(" ", "T")}Z`) / 1000;
    });
    assert.ok(seconds.every((second) => second >= from && second < to), `${from}..${to}: ${seconds}`);
    assert.ok(seconds[0] <= from + 1 && seconds[seconds.length - 1] >= to - 2, `${from}..${to}: ${seconds}`);
    const verdicts = rows.map((row) => row.split(",")[columns.indexOf("verdict")]).filter((word) => word !== "");
    assert.ok(verdicts.length >= 1 && verdicts.every((word) => word === "Normal"), text);
    const end = new Date(to * 1000);
    const two = (n) => String(n).padStart(2, "0");
    const stamp = `${end.getFullYear()}${two(end.getMonth() + 1)}${two(end.getDate())}-${two(end.getHours())}${two(end.getMinutes())}`;
    assert.match(download.suggestedFilename(), new RegExp(`^zarvo-history-\\d+(s|min)-${stamp}\\.csv$`));

    const [plain] = await Promise.all([page.waitForEvent("download"), page.click("#download-csv")]);
    const plain_header = (await readFile(await plain.path(), "utf8")).split("\r\n")[0];
    assert.equal(plain_header.split(",")[0], "time");
    assert.ok(!plain_header.includes("verdict"), plain_header);
    assert.deepEqual(errors, []);
  });

  test("a notice says when history is not being saved, and goes when it is again", async () => {
    const agent = await start_agent({ settings: { sample_hz: 4 } });
    let failing = null; // the error the range answers carry, or null: as the agent answers
    const { page, errors } = await open_page(agent, {
      before_load: (opened) => opened.route(/\/api\/history\?range=\d+$/, async (route) => {
        const response = await route.fetch();
        const answer = await response.json();
        if (failing !== null) {
          Object.assign(answer, { saving: false, saving_error: failing });
        }
        await route.fulfill({ response, json: answer });
      }),
    });
    await page.waitForSelector('[data-chart="cpu"][data-points]', { timeout: READY_MS });
    assert.equal(await page.isHidden("#saving-notice"), true, "the store saves");

    failing = "database or disk is full";
    await page.click('#ranges button:text-is("1 h")');
    await wait_for_text(page, "#saving-notice", /^History is not being saved: database or disk is full\.$/);
    assert.equal(await page.isVisible("#saving-notice"), true);
    failing = "<b>markup</b>";
    await page.click('#ranges button:text-is("6 h")');
    await wait_for_text(page, "#saving-notice", /<b>markup<\/b>/);
    assert.equal(await page.$("#saving-notice b"), null, "the reason is text, never markup");

    failing = null;
    await page.click('#ranges button:text-is("24 h")');
    await until(() => page.isHidden("#saving-notice"), "the notice gone once saving again");
    assert.deepEqual(errors, []);

    const memory_only = await start_agent({ settings: { sample_hz: 4, history_days: 0 } });
    const second = await open_page(memory_only);
    await wait_for_text(second.page, "#saving-notice", /^History is not being saved: history is kept in memory only\.$/);
    assert.deepEqual(second.errors, []);
  });

  test("a stopped agent: a plain banner, no countdown, readable text; the skip link focuses the main area", async () => {
    const service = await start_inference_service();
    const agent = await start_agent({
      settings: { api_key: "k-history-0123456789", api_url: service.url, infer_interval: 30, sample_hz: 2 },
    });
    const { page, errors } = await open_page(agent);
    await wait_for_text(page, "#next-in", /^\d+ s$/);
    assert.equal(await page.textContent("h1"), "ZARVO Desktop");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.className), "skip");
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => document.activeElement.id), "main");

    agent.child.kill("SIGTERM");
    await agent.exited;
    await page.waitForSelector("#banner:not([hidden])", { timeout: NO_ANSWER_MS });
    assert.match(await page.textContent("#banner"),
      /ZARVO Desktop has stopped.*Start it again from your applications menu or run zarvo-desktop/);
    assert.equal(await page.isHidden("#countdown"), true);
    const countdown = await page.textContent("#next-in");
    await page.waitForTimeout(1500);
    assert.equal(await page.textContent("#next-in"), countdown);

    for (const color_scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: color_scheme });
      const pairs = await page.evaluate(() => {
        const colour = (selector, property) => getComputedStyle(document.querySelector(selector))[property];
        const card = document.querySelector(".card");
        return [
          ["banner", colour("#banner-text", "color"), colour("#banner", "backgroundColor"), getComputedStyle(document.querySelector("#banner")).opacity],
          ["card text", colour(".card h2", "color"), colour(".card", "backgroundColor"), getComputedStyle(card).opacity],
          ["muted text", colour("#agent th", "color"), colour(".card", "backgroundColor"), getComputedStyle(card).opacity],
        ];
      });
      for (const [what, text, background, opacity] of pairs) {
        assert.equal(opacity, "1", `${what} is not faded (${color_scheme})`);
        assert.ok(contrast(text, background) >= 4.5, `${what}: ${text} on ${background} (${color_scheme})`);
      }
      await page.evaluate(() => scrollTo(0, 0));
      await page.screenshot({ path: path.join(ARTIFACTS, `history-stopped-${color_scheme}.png`) });
    }
    assert.deepEqual(errors, []);
  });

  test("a hidden page asks for nothing and catches up when shown again", async () => {
    const agent = await start_agent({ settings: { sample_hz: 4 } });
    const { page, errors } = await open_page(agent);
    await page.waitForSelector('[data-chart="cpu"][data-points]', { timeout: READY_MS });
    const requests = [];
    page.on("request", (request) => requests.push(new URL(request.url()).pathname));
    const set_hidden = (hidden) => page.evaluate((value) => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (value ? "hidden" : "visible") });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);

    await set_hidden(true);
    await page.waitForTimeout(1200); // a request already out when the page went hidden ends
    const points = Number(await page.getAttribute('[data-chart="cpu"]', "data-points"));
    requests.length = 0;
    await page.waitForTimeout(2500);
    assert.deepEqual(requests, [], "no requests while hidden");
    assert.equal(Number(await page.getAttribute('[data-chart="cpu"]', "data-points")), points, "nothing drawn");

    await set_hidden(false);
    await until(async () => Number(await page.getAttribute('[data-chart="cpu"]', "data-points")) >= points + 8,
      "the readings taken while hidden");
    assert.ok(requests.includes("/api/history") && requests.includes("/api/live"), JSON.stringify(requests));
    assert.deepEqual(errors, []);
  });
});
