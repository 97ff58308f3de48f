// How soon the inference lane shows a month of results: from the end of the agent's answer to
// /api/history?range=2592000 until the lane has drawn them, with the answer's bytes. Run by hand
// on a file that bench/month_of_results.py writes (a result every 10 s for 30 days); not part of
// the tests, nothing is asserted. Talks to 127.0.0.1 only.
//
//   python3 bench/month_of_results.py /tmp/month.sqlite3
//   node_modules/.bin/node bench/lane_month.mjs /tmp/month.sqlite3 [BINARY]
import { spawn } from "node:child_process";
import { once } from "node:events";
import { copyFile, mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { launch_chromium } from "../tests/page/chromium.mjs";

const [database, binary = "build/release/bin/zarvo-desktop"] = process.argv.slice(2);
const RANGE = 30 * 86400;
const RUNS = 5;
const home = await mkdtemp(path.join(tmpdir(), "zarvo-bench-lane-"));
await mkdir(path.join(home, ".local/share/zarvo-desktop"), { recursive: true });
await copyFile(database, path.join(home, ".local/share/zarvo-desktop/history.sqlite3"));
const child = spawn(binary, ["--no-window", "--port", "0"], { env: { ...process.env, HOME: home }, stdio: ["ignore", "ignore", "pipe"] });
const exited = once(child, "exit");
let log = "";
child.stderr.setEncoding("utf8");
child.stderr.on("data", (text) => { log += text; });
let url = null;
for (let waited = 0; url === null && waited < 10_000; waited += 100) {
  url = /Dashboard: (http:\/\/127\.0\.0\.1:\d+)/.exec(log)?.[1] ?? null;
  await new Promise((resolve) => setTimeout(resolve, 100));
}
const browser = await launch_chromium();
try {
  const page = await browser.newPage({ viewport: { width: 940, height: 700 } });
  await page.goto(`${url}/`, { waitUntil: "load" });
  await page.waitForSelector("#lane .uplot", { timeout: 15_000 });
  const runs = [];
  for (let run = 0; run < RUNS; run++) {
    await page.click('#ranges button[data-range="900"]');
    await page.waitForFunction(() => Number(document.querySelector("#lane .uplot").dataset.marks) < 200);
    await page.evaluate(() => performance.clearResourceTimings());
    await page.click(`#ranges button[data-range="${RANGE}"]`);
    const drawn_at = await page.evaluate(() => new Promise((resolve) => {
      const look = () => {
        const lane = document.querySelector("#lane .uplot");
        const counts = Object.values(JSON.parse(lane.dataset.verdicts)).reduce((sum, n) => sum + n, 0);
        if (counts > 100_000) {
          requestAnimationFrame(() => resolve({ at: performance.now(), counts }));
          return;
        }
        requestAnimationFrame(look);
      };
      look();
    }));
    const answer = await page.evaluate((range) => performance.getEntriesByType("resource")
      .filter((entry) => entry.name.includes(`range=${range}`)).map((entry) => ({
        end: entry.responseEnd, start: entry.startTime, bytes: entry.encodedBodySize })).at(-1), RANGE);
    runs.push({ lane: drawn_at.at - answer.end, request: answer.end - answer.start, bytes: answer.bytes, counts: drawn_at.counts });
  }
  const median = (name) => runs.map((run) => run[name]).sort((a, b) => a - b)[Math.floor(runs.length / 2)];
  console.log(`30 d, ${runs[0].counts} results on the lane, answer ${(runs[0].bytes / 1024).toFixed(0)} KiB`);
  console.log(`  answer to lane drawn: median ${median("lane").toFixed(0)} ms (runs ${runs.map((run) => run.lane.toFixed(0)).join(", ")})`);
  console.log(`  request ${median("request").toFixed(0)} ms`);
} finally {
  await browser.close();
  child.kill("SIGTERM");
  await exited;
  await rm(home, { recursive: true, force: true });
}
