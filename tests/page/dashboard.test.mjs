// The dashboard page in a real browser: Debian's Chromium, driven by playwright-core, against
// the built program running headless with HOME in a temporary folder.
//
//   ZARVO_BINARY=build/<preset>/bin/zarvo-desktop node_modules/.bin/node --test tests/page/*.test.mjs
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { createServer, connect } from "node:net";
import path from "node:path";
import { describe, test } from "node:test";

import {
  ARTIFACTS, NO_ANSWER_MS, READY_MS, RUNNING, after_test, charts, fetch_json, open_page, shown, shown_timestamp,
  start_agent, start_inference_service, until, use_browser, wait_for_newer_timestamp, wait_for_text,
} from "./harness.mjs";

use_browser();

const HOST_CHARTS = ["cpu", "memory", "disk", "network", "latency"];

// Opens the dashboard with /api/history, with or without a range, answered by `answer`
// ({ status, body }) instead of the agent; everything else still goes to the agent.
function open_page_with_history(agent, answer) {
  return open_page(agent, {
    before_load: (page) => page.route(/\/api\/history(\?range=\d+)?$/, (route) =>
      route.fulfill({ status: answer.status, contentType: "application/json", body: answer.body })),
  });
}

// Sends `rate` bytes a second through a TCP connection on 127.0.0.1 until the test ends, in
// small steady steps so that every second carries about as much. Resolves to the rate.
async function send_over_loopback(rate) {
  const server = createServer((socket) => socket.resume());
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const client = connect(server.address().port, "127.0.0.1");
  await new Promise((resolve) => client.once("connect", resolve));
  const step_ms = 50;
  const chunk = Buffer.alloc(rate / (1000 / step_ms));
  const timer = setInterval(() => client.write(chunk), step_ms);
  after_test(async () => {
    clearInterval(timer);
    client.destroy();
    await new Promise((resolve) => server.close(resolve));
  });
  return rate;
}

const RATE_UNITS = { "B/s": 1, "KB/s": 1024, "MB/s": 1024 ** 2, "GB/s": 1024 ** 3 };

// The Network chart's newest sent and received rates, in bytes per second, once its title passes
// `title_is` and it has a few points of that kind.
async function network_rates(page, title_is) {
  let last = null;
  return until(async () => {
    last = await page.evaluate(() => {
      const card = document.querySelector('[data-chart="network"]');
      return card && {
        title: card.querySelector(".chart-title").textContent,
        points: Number(card.dataset.points ?? 0),
        values: [...card.querySelectorAll(".legend-value")].map((node) => node.textContent),
      };
    });
    if (!last || !title_is(last.title) || last.points < 2) {
      return null;
    }
    const rates = last.values.map((text) => {
      const found = /^([\d.,]+) (B\/s|KB\/s|MB\/s|GB\/s)$/.exec(text);
      return found ? Number(found[1].replaceAll(",", "")) * RATE_UNITS[found[2]] : null;
    });
    return rates.length === 2 && rates.every((rate) => rate !== null) && rates;
  }, "the Network chart").catch((failure) => assert.fail(`${failure.message}: ${JSON.stringify(last)}`));
}

// The page shows a reading key by key, in the answer's order, with each number in its unit.
function assert_reading_shown(view, reading) {
  assert.deepEqual(view.reading.map(([key]) => key), Object.keys(reading));
  const text = Object.fromEntries(view.reading);
  assert.equal(text.cpu_percent, `${reading.cpu_percent.toFixed(1)} %`);
  assert.equal(text.mem_percent, `${reading.mem_percent.toFixed(1)} %`);
  assert.match(text.mem_used_mb, /^[\d.,]+ (MB|GB|TB)$/);
  assert.match(text.net_bytes_recv, /^[\d.,]+ (B|KB|MB|GB|TB)$/);
  for (const key of ["disk_read_ms", "disk_write_ms"].filter((name) => name in reading)) {
    assert.equal(Number(text[key].replace(/[, ]|ms/g, "")).toFixed(1), reading[key].toFixed(1), key);
  }
}

describe("dashboard page", () => {
  test("shows the live state from /api/state and keeps it current", async () => {
    const agent = await start_agent();
    const { page, errors, answers, foreign } = await open_page(agent);

    await wait_for_text(page, "#status", RUNNING);
    await page.waitForSelector("#reading tr", { timeout: READY_MS });
    const first = await shown(page);
    const state = await fetch_json(agent, "api/state");

    assert.equal(state.agent_version, "1.2.0");
    assert.equal(state.has_api_key, false);
    assert.equal(first.status, "Host metrics → service voltmere (not sent: no API key)");
    assert.equal(first.status_is_error, false);
    assert.equal(first.banner, null);
    assert.equal(first.inference, "none yet");
    assert.equal(first.agent.agent_version, "1.2.0");
    assert.equal(first.agent.running, "yes");
    assert.equal(first.agent.service, "voltmere");
    assert.equal(first.agent.backend, "psutil (host metrics)");
    assert.equal(first.agent.api_key_masked, "not set");
    assert.equal(first.agent.has_api_key, "no: no usable API key");
    assert.equal(first.agent.config_path, path.join(agent.home, ".zarvo", "config.yaml"));
    assert.equal(first.agent.log_path, state.log_path);
    assert.equal(first.agent.api_url, state.api_url);

    // The reading shown is exactly the one of the answer that carried the time stamp shown.
    const source = async () => {
      const stamp = await shown_timestamp(page);
      const view = await shown(page);
      const states = (await answers()).map((text) => JSON.parse(text));
      return { view, state: states.find((candidate) => candidate.timestamp === stamp) };
    };
    const before = await source();
    assert.ok(before.state, "no answer with the shown timestamp");
    assert_reading_shown(before.view, before.state.latest_reading);

    await wait_for_newer_timestamp(page, before.state.timestamp);
    const later = await source();
    assert_reading_shown(later.view, later.state.latest_reading);
    assert.deepEqual(errors, []);
    assert.deepEqual(foreign, []);
  });

  test("asks once a second for all that is live, and an agent without that route on the separate ones", async () => {
    for (const older of [false, true]) {
      const agent = await start_agent();
      const asked = [];
      const { page, errors } = await open_page(agent, {
        before_load: async (opened) => {
          opened.on("request", (request) => {
            const { pathname } = new URL(request.url());
            if (pathname.startsWith("/api/")) {
              asked.push(pathname);
            }
          });
          if (older) {
            await opened.route(/\/api\/live(\?.*)?$/, (route) => route.fulfill({ status: 404, body: "Not Found" }));
          }
        },
      });
      await wait_for_text(page, "#status", RUNNING);
      await page.waitForSelector("#reading tr", { timeout: READY_MS });
      const live_asked = asked.filter((pathname) => pathname === "/api/live").length;
      asked.length = 0;
      const stamp = await shown_timestamp(page);
      await page.waitForTimeout(4000);
      await wait_for_newer_timestamp(page, stamp);
      const counts = Object.groupBy(asked, (pathname) => pathname);
      if (older) {
        assert.equal(live_asked, 1, "an agent that answers 404 is not asked again");
        assert.equal(counts["/api/live"], undefined, JSON.stringify(counts));
        for (const route of ["/api/state", "/api/host/network", "/api/alerts"]) {
          assert.ok(counts[route]?.length >= 1, `${route}: ${JSON.stringify(counts)}`);
        }
      } else {
        assert.deepEqual(Object.keys(counts), ["/api/live"], JSON.stringify(counts));
        assert.ok(counts["/api/live"].length >= 3 && counts["/api/live"].length <= 6, JSON.stringify(counts));
      }
      // Paused elsewhere (the status icon's menu): the page follows either way.
      await fetch(new URL("api/pause", agent.url), { method: "POST", body: '{"paused": true}' });
      await wait_for_text(page, "#pause-sampling", /^Resume sampling$/, older ? NO_ANSWER_MS : READY_MS);
      assert.deepEqual(errors, [], older ? "older agent" : "this agent");
      await page.close();
    }
  });

  test("charts start with the history, then grow with live points", async () => {
    const agent = await start_agent();
    // A few seconds of readings in the agent's history before the page opens.
    const history = await until(async () => {
      const answer = await fetch_json(agent, "api/history");
      return answer.timestamps.length >= 4 && answer;
    }, "four readings in the history");
    assert.equal(history.readings.length, history.timestamps.length);

    const { page, errors } = await open_page(agent);
    await page.waitForSelector('[data-chart="cpu"][data-points]', { timeout: READY_MS });
    const at_load = await charts(page);
    assert.deepEqual(at_load.map((chart) => chart.id).slice(0, HOST_CHARTS.length), HOST_CHARTS);
    const cpu = at_load.find((chart) => chart.id === "cpu");
    // Live polling alone cannot have gathered this many points yet.
    assert.ok(cpu.points >= 4, `cpu chart starts with ${cpu.points} points`);
    const network = at_load.find((chart) => chart.id === "network");
    assert.equal(network.series, 2);
    // Rates come from two readings, so the network chart has one point fewer than the others.
    assert.ok(network.points >= 3 && network.points < cpu.points, JSON.stringify(network));

    await page.waitForFunction((count) =>
      Number(document.querySelector('[data-chart="cpu"]').dataset.points) >= count + 2,
    cpu.points, { timeout: READY_MS, polling: 200 });
    const grown = await charts(page);
    const by_id = Object.fromEntries(grown.map((chart) => [chart.id, chart]));
    assert.match(by_id.cpu.values[0], /^\d+\.\d %$/);
    assert.match(by_id.memory.values[0], /^\d+\.\d %$/);
    assert.match(by_id.disk.values[0], /^\d+\.\d %$/);
    for (const value of by_id.network.values) {
      assert.match(value, /^[\d.,]+ (B|KB|MB|GB)\/s$/);
    }
    for (const value of by_id.latency.values) {
      assert.match(value, /^([\d.,]+ ms|–)$/);
    }
    // Every chart was drawn on a canvas of real size.
    const canvases = await page.evaluate(() =>
      [...document.querySelectorAll("[data-chart] canvas")].map((canvas) => canvas.width));
    assert.equal(canvases.length, grown.length);
    assert.ok(canvases.every((width) => width > 200), String(canvases));
    assert.deepEqual(errors, []);
  });

  test("the Network chart leaves loopback out unless the switch includes it", async () => {
    const loopback_rate = await send_over_loopback(8 * 1024 * 1024);
    const agent = await start_agent();
    const { page, errors } = await open_page(agent);
    // The rates without loopback need two live answers of the interfaces' totals.
    const without = await network_rates(page, (title) => title === "Network");
    for (const rate of without) {
      assert.ok(rate < loopback_rate / 8, `without loopback: ${without}`);
    }

    await page.check("#include-loopback");
    const included = await network_rates(page, (title) => /loopback included/.test(title));
    for (const rate of included) {
      assert.ok(rate > loopback_rate / 2, `with loopback: ${included}`);
    }

    // Remembered across loads.
    await page.reload();
    assert.equal(await page.isChecked("#include-loopback"), true);
    await network_rates(page, (title) => /loopback included/.test(title));

    // A longer range comes from the history, which has no loopback split: the chart says so.
    await page.uncheck("#include-loopback");
    await network_rates(page, (title) => title === "Network");
    await page.click('#ranges button[data-range="3600"]');
    await page.waitForFunction(() => /loopback included/.test(
      document.querySelector('[data-chart="network"] .chart-title')?.textContent), null, { timeout: READY_MS });
    assert.deepEqual(errors, []);
  });

  test("without a history the charts start empty and fill from live points", async () => {
    const agent = await start_agent();
    await until(async () => (await fetch_json(agent, "api/history")).timestamps.length >= 4, "a history");
    for (const answer of [{ status: 404, body: "" }, { status: 200, body: '{"timestamps": [1, 2]' }]) {
      const { page, errors } = await open_page_with_history(agent, answer);
      await page.waitForSelector('[data-chart="cpu"][data-points]', { timeout: READY_MS });
      const first = (await charts(page))[0];
      assert.ok(first.points <= 2, `${answer.status}: ${first.points} points at the start`);
      await page.waitForFunction(() =>
        Number(document.querySelector('[data-chart="cpu"]').dataset.points) >= 3, null, { timeout: READY_MS });
      assert.deepEqual(errors, []);
      assert.equal((await shown(page)).banner, null);
    }
  });

  test("a banner says so when the agent stops answering, and goes when it answers again", async () => {
    const agent = await start_agent();
    const { page, errors } = await open_page(agent);
    await wait_for_text(page, "#status", RUNNING);

    // Hung: the kernel still takes the connection, but no answer ever comes.
    agent.child.kill("SIGSTOP");
    await page.waitForSelector("#banner:not([hidden])", { timeout: NO_ANSWER_MS });
    const hung = await shown(page);
    assert.match(hung.banner, /The agent does not answer \(no answer within \d+ s\)/);
    assert.match(hung.banner, /Last answer at \d\d:\d\d:\d\d/);
    assert.equal(hung.status_is_error, true);
    assert.equal(hung.status, "The agent does not answer");
    assert.equal(await page.evaluate(() => document.body.classList.contains("stale")), true);
    await mkdir(ARTIFACTS, { recursive: true });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.screenshot({ path: path.join(ARTIFACTS, "no-answer-dark.png") });

    agent.child.kill("SIGCONT");
    await page.waitForSelector("#banner", { state: "hidden", timeout: NO_ANSWER_MS });
    const back = await shown(page);
    assert.match(back.status, RUNNING);
    assert.equal(back.status_is_error, false);

    // Gone: connections are refused.
    agent.child.kill("SIGTERM");
    const [code] = await agent.exited;
    assert.equal(code, 0);
    await page.waitForSelector("#banner:not([hidden])", { timeout: NO_ANSWER_MS });
    assert.match((await shown(page)).banner, /does not answer \(the agent sent no answer\)/);
    assert.deepEqual(errors, []);
  });

  test("shows text from the agent as text, never as markup", async () => {
    const markup = "<img src=x onerror=window.__xss=1>";
    const agent = await start_agent({ settings: { service: markup } });
    // The worker puts the service into the state when it starts, just after the server.
    await until(async () => (await fetch_json(agent, "api/state")).service === markup,
      "the service from the settings in the state");
    const { page, errors } = await open_page(agent);

    await wait_for_text(page, "#status", RUNNING);
    // One more poll, so a failing image load has had its time to run its handler.
    await wait_for_newer_timestamp(page, await shown_timestamp(page));

    const view = await shown(page);
    assert.equal(view.agent.service, markup);
    assert.equal(view.status, `Host metrics → service ${markup} (not sent: no API key)`);
    assert.equal(await page.inputValue("#service"), markup);
    assert.equal(await page.evaluate(() => document.querySelectorAll("body img").length), 0);
    assert.equal(await page.evaluate(() => typeof window.__xss), "undefined");
    assert.deepEqual(errors, []);
  });

  test("the first screen shows a whole chart under the inference card with an answer, at both window sizes", async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    const service = await start_inference_service();
    service.answer = { status: 200, body: { anomaly: true, label: "anomaly", score: 0.75, model: "m-7" } };
    const agent = await start_agent({
      settings: { api_key: "k-first-0123456789", api_url: service.url, infer_interval: 2, sample_hz: 2 },
    });
    for (const color_scheme of ["dark", "light"]) {
      for (const viewport of [{ width: 940, height: 700 }, { width: 640, height: 420 }]) {
        const { page, errors } = await open_page(agent, { viewport, color_scheme });
        await page.waitForSelector("#inference table", { timeout: READY_MS * 2 });
        await page.waitForSelector('[data-chart="cpu"] canvas', { timeout: READY_MS });
        await page.waitForTimeout(300);
        await page.screenshot({ path: path.join(ARTIFACTS, `first-screen-${color_scheme}-${viewport.width}.png`) });
        const where = await page.evaluate(() => {
          const box = (node) => node.getBoundingClientRect();
          return {
            chart: box(document.querySelector("[data-chart] .chart-plot")),
            top_bar: box(document.querySelector(".topbar")).bottom,
            answer: document.getElementById("inference").innerText,
            height: innerHeight,
            width: innerWidth,
          };
        });
        const size = `${color_scheme} ${viewport.width} x ${viewport.height}`;
        // The smallest window shows a whole chart; the usual one at least the charts' first row of
        // names and values below the lanes.
        const shows = viewport.height === 420 ? where.chart.bottom : where.chart.top;
        assert.ok(where.chart.top >= where.top_bar && shows <= where.height && where.chart.right <= where.width,
          `${size}: the first chart at ${JSON.stringify(where)}`);
        // Nothing of the answer is left out to make room.
        for (const member of ["anomaly", "label", "score", "0.75", "model", "m-7"]) {
          assert.ok(where.answer.includes(member), `${size}: ${member} in ${where.answer}`);
        }
        assert.deepEqual(errors, []);
        await page.close();
      }
    }
  });

  test("fits 640 by 420 without scrolling sideways, in both themes and both views", async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    const agent = await start_agent();
    for (const color_scheme of ["dark", "light"]) {
      const { page, errors } = await open_page(agent, { viewport: { width: 640, height: 420 }, color_scheme });
      await page.waitForSelector('[data-chart="network"][data-points]', { timeout: READY_MS });
      await wait_for_newer_timestamp(page, await shown_timestamp(page));
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, color_scheme === "dark" ? "rgb(10, 12, 15)" : "rgb(243, 245, 248)");
      for (const view of ["overview", "settings"]) {
        await page.click(`#tab-${view}`);
        await page.waitForSelector(`#view-${view}:not([hidden])`);
        const { scroll, client } = await page.evaluate(() => ({
          scroll: document.documentElement.scrollWidth,
          client: document.documentElement.clientWidth,
        }));
        assert.ok(scroll <= client, `${color_scheme} ${view}: scrollWidth ${scroll} > ${client}`);
        await page.screenshot({ path: path.join(ARTIFACTS, `dashboard-${view}-${color_scheme}-640.png`), fullPage: true });
      }
      await page.click("#tab-overview");
      await page.setViewportSize({ width: 940, height: 700 });
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(ARTIFACTS, `dashboard-overview-${color_scheme}-940.png`), fullPage: true });
      assert.deepEqual(errors, []);
    }
  });
});
