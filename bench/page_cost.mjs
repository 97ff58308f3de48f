// What the dashboard page costs while it stays open: Chromium's renderer CPU time and the bytes
// over the wire, for a page left open for a while (60 s by default) against a live agent.
// Run by hand; not part of the tests. It runs on the Node from npm, as the page tests do (the
// one on the PATH may be too old for playwright-core):
//
//   node_modules/.bin/node bench/page_cost.mjs [--binary PATH] [--seconds N] [--url http://127.0.0.1:PORT/]
//
// Without --url it starts the program headless (--binary, else $ZARVO_BINARY, else
// build/release/bin/zarvo-desktop) with HOME in a temporary folder, waits until the agent has a
// few seconds of history, and stops it at the end. The page is opened at the window's size,
// 940 by 700. CPU time is read from Chromium's own process list (SystemInfo.getProcessInfo,
// the renderers' cumulative CPU seconds) and from the page's Performance metrics (TaskDuration:
// main-thread work); bytes are the encoded sizes of all responses (Network.loadingFinished).
// Talks to 127.0.0.1 only.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { launch_chromium } from "../tests/page/chromium.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { values: options } = parseArgs({
  options: {
    binary: { type: "string" },
    seconds: { type: "string", default: "60" },
    url: { type: "string" },
    help: { type: "boolean", short: "h" },
  },
});
if (options.help) {
  console.log("usage: node_modules/.bin/node bench/page_cost.mjs [--binary PATH] [--seconds N] [--url URL]");
  process.exit(0);
}
const SECONDS = Number(options.seconds);
if (!(SECONDS > 0)) {
  console.error(`page_cost: --seconds must be a positive number, not "${options.seconds}"`);
  process.exit(2);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the agent; resolves to { url, stop }.
async function start_agent() {
  const binary = options.binary ?? process.env.ZARVO_BINARY ?? path.join(ROOT, "build/release/bin/zarvo-desktop");
  if (!existsSync(binary)) {
    throw new Error(`no program at ${binary}: build it, or pass --binary or --url`);
  }
  const home = await mkdtemp(path.join(tmpdir(), "zarvo-bench-page-"));
  const child = spawn(binary, ["--no-window", "--port", "0"], {
    env: { ...process.env, HOME: home },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => { log += text; });
  const exited = once(child, "exit");
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await Promise.race([exited, sleep(5000).then(() => child.kill("SIGKILL"))]);
    }
    await rm(home, { recursive: true, force: true });
  };
  for (let waited = 0; ; waited += 100) {
    const found = /Dashboard: (http:\/\/127\.0\.0\.1:\d+)/.exec(log);
    if (found) {
      // A few seconds of history, as a page opened a while after the start would find.
      await sleep(5000);
      return { url: `${found[1]}/`, stop };
    }
    if (waited > 10_000 || child.exitCode !== null) {
      await stop();
      throw new Error(`the agent did not start:\n${log}`);
    }
    await sleep(100);
  }
}

async function renderer_cpu_seconds(browser_cdp) {
  const { processInfo } = await browser_cdp.send("SystemInfo.getProcessInfo");
  return processInfo.filter((info) => info.type === "renderer").reduce((sum, info) => sum + info.cpuTime, 0);
}

async function task_seconds(page_cdp) {
  const { metrics } = await page_cdp.send("Performance.getMetrics");
  return Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
}

const agent = options.url ? { url: options.url, stop: async () => {} } : await start_agent();
const browser = await launch_chromium();
try {
  const page = await browser.newPage({ viewport: { width: 940, height: 700 } });
  const page_cdp = await page.context().newCDPSession(page);
  const browser_cdp = await browser.newBrowserCDPSession();
  const traffic = { requests: 0, bytes: 0 };
  await page_cdp.send("Network.enable");
  page_cdp.on("Network.loadingFinished", ({ encodedDataLength }) => {
    traffic.requests++;
    traffic.bytes += encodedDataLength;
  });
  await page_cdp.send("Performance.enable");

  const cpu_before_load = await renderer_cpu_seconds(browser_cdp);
  await page.goto(agent.url, { waitUntil: "load" });
  await page.waitForSelector("[data-chart] canvas", { timeout: 15_000 });
  const load = { ...traffic, cpu: (await renderer_cpu_seconds(browser_cdp)) - cpu_before_load };

  traffic.requests = 0;
  traffic.bytes = 0;
  const cpu_start = await renderer_cpu_seconds(browser_cdp);
  const metrics_start = await task_seconds(page_cdp);
  await sleep(SECONDS * 1000);
  const cpu = (await renderer_cpu_seconds(browser_cdp)) - cpu_start;
  const metrics_end = await task_seconds(page_cdp);
  const delta = (name) => (metrics_end[name] ?? 0) - (metrics_start[name] ?? 0);
  const charts = await page.evaluate(() => document.querySelectorAll("[data-chart]").length);

  const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
  console.log(`dashboard page at ${agent.url}, 940x700, ${charts} charts`);
  console.log(`  load:        ${load.requests} responses, ${kb(load.bytes)}, renderer CPU ${load.cpu.toFixed(3)} s`);
  console.log(`  open ${SECONDS} s:  renderer CPU ${cpu.toFixed(3)} s (${(100 * cpu / SECONDS).toFixed(2)} % of a core)`);
  console.log(`               main-thread tasks ${delta("TaskDuration").toFixed(3)} s ` +
    `(script ${delta("ScriptDuration").toFixed(3)} s, layout ${delta("LayoutDuration").toFixed(3)} s, ` +
    `style ${delta("RecalcStyleDuration").toFixed(3)} s)`);
  console.log(`               ${traffic.requests} responses, ${kb(traffic.bytes)} over the wire ` +
    `(${(traffic.bytes / SECONDS).toFixed(0)} B/s)`);
} finally {
  await browser.close();
  await agent.stop();
}
