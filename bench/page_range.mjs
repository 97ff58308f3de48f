// How soon the dashboard page draws a long range: from the end of the agent's answer to
// /api/history?range= until the charts show its buckets, and from the click on the range
// button. Run by hand; not part of the tests. It runs on the Node from npm, as the page tests do:
//
//   node_modules/.bin/node bench/page_range.mjs --database FILE [--binary PATH] [--range 2592000] [--runs 5]
//                                              [--screenshot FILE.png]
//
// --database is a history file of the program's (days of readings, results and minutes) that
// the program is started on, copied into the data folder of a temporary HOME; the program is
// started headless (--binary, else $ZARVO_BINARY, else build/release/bin/zarvo-desktop). The
// page is opened at the window's size, 940 by 700, in Debian's Chromium. Each run picks the
// 15 min range, then the long one, and waits in the page, frame by frame, until three charts or
// more are drawn with their bands and more than 100 points each; the answer's end is the
// resource timing's responseEnd of that request. Prints figures only: nothing is asserted.
// Talks to 127.0.0.1 only.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { copyFile, mkdir, mkdtemp, rm } from "node:fs/promises";
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { launch_chromium } from "../tests/page/chromium.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { values: options } = parseArgs({
  options: {
    binary: { type: "string" },
    database: { type: "string" },
    range: { type: "string", default: "2592000" },
    runs: { type: "string", default: "5" },
    screenshot: { type: "string" },
  },
});
if (!options.database || !existsSync(options.database)) {
  console.error("usage: node_modules/.bin/node bench/page_range.mjs --database FILE [--binary PATH] [--range S] [--runs N]");
  process.exit(2);
}
const RANGE = Number(options.range);
const RUNS = Number(options.runs);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const binary = options.binary ?? process.env.ZARVO_BINARY ?? path.join(ROOT, "build/release/bin/zarvo-desktop");
const home = await mkdtemp(path.join(tmpdir(), "zarvo-bench-range-"));
const data = path.join(home, ".local/share/zarvo-desktop");
await mkdir(data, { recursive: true });
await copyFile(options.database, path.join(data, "history.sqlite3"));
const child = spawn(binary, ["--no-window", "--port", "0"], { env: { ...process.env, HOME: home }, stdio: ["ignore", "ignore", "pipe"] });
const exited = once(child, "exit");
let log = "";
child.stderr.setEncoding("utf8");
child.stderr.on("data", (text) => { log += text; });
let url = null;
for (let waited = 0; url === null; waited += 100) {
  const found = /Dashboard: (http:\/\/127\.0\.0\.1:\d+)/.exec(log);
  if (found) {
    url = `${found[1]}/`;
  } else if (waited > 10_000 || child.exitCode !== null) {
    console.error(`the agent did not start:\n${log}`);
    process.exit(1);
  }
  await sleep(100);
}

const browser = await launch_chromium();
try {
  const page = await browser.newPage({ viewport: { width: 940, height: 700 } });
  await page.goto(url, { waitUntil: "load" });
  await page.waitForSelector("[data-chart] canvas", { timeout: 15_000 });
  const figures = [];
  for (let run = 0; run < RUNS; run++) {
    await page.click('#ranges button[data-range="900"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-chart][data-banded="false"]').length >= 3);
    figures.push(await page.evaluate((range) => new Promise((resolve) => {
      performance.clearResourceTimings();
      const clicked = performance.now();
      document.querySelector(`#ranges button[data-range="${range}"]`).click();
      const look = () => {
        const drawn = [...document.querySelectorAll('[data-chart][data-banded="true"]')]
          .filter((card) => Number(card.dataset.points) > 100 && card.querySelector("canvas"));
        const answer = performance.getEntriesByType("resource").find((entry) => entry.name.includes(`range=${range}`));
        if (drawn.length >= 3 && answer) {
          // The frame after the one that drew them: the charts are on screen.
          requestAnimationFrame(() => resolve({
            from_answer: performance.now() - answer.responseEnd,
            from_click: performance.now() - clicked,
            request: answer.responseEnd - answer.startTime,
            bytes: answer.encodedBodySize,
            points: Number(drawn[0].dataset.points),
            charts: drawn.length,
          }));
          return;
        }
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }), RANGE));
  }
  if (options.screenshot) {
    await page.screenshot({ path: options.screenshot, fullPage: true });
  }
  const median = (name) => figures.map((figure) => figure[name]).sort((a, b) => a - b)[Math.floor(figures.length / 2)];
  const { points, charts, bytes } = figures[0];
  console.log(`range ${RANGE} s at ${url}, 940x700: ${charts} charts of ${points} points, answer ${(bytes / 1024).toFixed(0)} KB`);
  console.log(`  answer to charts on screen: median ${median("from_answer").toFixed(0)} ms ` +
    `(runs: ${figures.map((figure) => figure.from_answer.toFixed(0)).join(", ")} ms)`);
  console.log(`  request ${median("request").toFixed(0)} ms; click to charts ${median("from_click").toFixed(0)} ms`);
} finally {
  await browser.close();
  child.kill("SIGTERM");
  await exited;
  await rm(home, { recursive: true, force: true });
}
