// What the page tests share: the built program started headless with HOME in a temporary
// folder, Debian's Chromium driven by playwright-core, and the fakes of the outside world
// (a virtual serial instrument on socat, an inference service and xdg-open), all on this
// computer; the agent and the fakes are reached over 127.0.0.1 only.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { closeSync, constants, existsSync, openSync } from "node:fs";
import { chmod, mkdir, mkdtemp, open, readFile, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { ReadStream } from "node:tty";
import { after, afterEach, before } from "node:test";

import { launch_chromium_with_profile } from "./chromium.mjs";

const DASHBOARD_LINE = /\[INFO\] Dashboard: http:\/\/127\.0\.0\.1:(\d+)$/m;
// Generous bounds for what should happen within a second or two; waits end as soon as it does.
export const READY_MS = 10_000;
// The page gives up on a request after a few seconds; allow for that on top.
export const NO_ANSWER_MS = 15_000;
// The status line of a running agent starts with what it samples.
export const RUNNING = /^(Host metrics|Serial instrument)\b/;
// A settings file whose inference service is a closed port on this computer.
export const DEAD_SERVICE = "http://127.0.0.1:1";

// Screenshots go outside the repository.
export const ARTIFACTS = process.env.ZARVO_ARTIFACTS || path.join(tmpdir(), "zarvo-page-artifacts");

function binary() {
  const file = process.env.ZARVO_BINARY ?? "";
  assert.ok(file && existsSync(file), `ZARVO_BINARY must name the built zarvo-desktop (got "${file}")`);
  return file;
}

// Polls `probe` until it returns a truthy value, which it then returns.
export async function until(probe, what, timeout_ms = READY_MS) {
  const end = Date.now() + timeout_ms;
  for (;;) {
    const value = await probe();
    if (value) {
      return value;
    }
    if (Date.now() > end) {
      assert.fail(`timed out waiting for ${what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The settings file: text in double quotes (JSON's escapes are YAML's), numbers as they are.
function settings_text(settings) {
  return Object.entries(settings)
    .map(([key, value]) => `${key}: ${typeof value === "string" ? JSON.stringify(value) : value}\n`)
    .join("");
}

const cleanups = [];

// Runs `cleanup` after the current test, in reverse order of registration.
export function after_test(cleanup) {
  cleanups.push(cleanup);
}

// Every cleanup runs even when one fails (a failed check of the page still closes it and stops
// the program); the first failure then fails the test.
afterEach(async () => {
  let failure = null;
  while (cleanups.length > 0) {
    try {
      await cleanups.pop()();
    } catch (error) {
      failure ??= error;
    }
  }
  if (failure) {
    throw failure;
  }
});

// ------------------------------------------------------------------------------------ agent

const running = new Set();

// Starts the program headless on a free port with HOME in a fresh folder. `settings` (an
// object) is written to $HOME/.zarvo/config.yaml first when given; `path_first` is a folder put
// first on PATH; `home` the HOME of an earlier agent, to start the program again on what that
// one kept; `env` variables to set (undefined: to remove). Resolves once the dashboard line is
// logged.
export async function start_agent({ settings, path_first, home: earlier_home, env: more = {} } = {}) {
  const home = earlier_home ?? await mkdtemp(path.join(tmpdir(), "zarvo-page-home-"));
  if (settings !== undefined) {
    await mkdir(path.join(home, ".zarvo"), { recursive: true });
    await writeFile(path.join(home, ".zarvo", "config.yaml"), settings_text(settings));
  }
  const env = { ...process.env, HOME: home, LANG: "C.UTF-8" };
  if (path_first) {
    env.PATH = `${path_first}:${env.PATH ?? "/usr/bin:/bin"}`;
  }
  for (const [name, value] of Object.entries(more)) {
    if (value === undefined) {
      delete env[name];
    } else {
      env[name] = value;
    }
  }
  const child = spawn(binary(), ["--no-window", "--port", "0"], { env, stdio: ["ignore", "ignore", "pipe"] });
  const agent = { child, home, stderr: "", exited: once(child, "exit") };
  running.add(child);
  child.stderr.setEncoding("utf8");
  // Always drained, so a chatty log never blocks the program on a full pipe.
  child.stderr.on("data", (text) => { agent.stderr += text; });
  after_test(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGCONT");
      child.kill("SIGKILL");
    }
    await agent.exited;
    running.delete(child);
    await rm(home, { recursive: true, force: true });
  });

  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no dashboard line:\n${agent.stderr}`)), READY_MS);
    const look = () => {
      const found = DASHBOARD_LINE.exec(agent.stderr);
      if (found) {
        clearTimeout(timer);
        child.stderr.off("data", look);
        resolve(Number(found[1]));
      }
    };
    child.stderr.on("data", look);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`exited with ${code} before serving:\n${agent.stderr}`));
    });
    look();
  });
  agent.url = `http://127.0.0.1:${port}/`;
  return agent;
}

// Node's fetch sends Host "127.0.0.1:PORT", as the browser does.
export async function fetch_json(agent, target) {
  const answer = await fetch(new URL(target, agent.url), { cache: "no-store" });
  assert.equal(answer.status, 200, target);
  return answer.json();
}

// A runner stopped half-way still leaves no program behind.
process.on("exit", () => {
  for (const child of running) {
    child.kill("SIGKILL");
  }
});

// ---------------------------------------------------------------------------------- browser

let context = null;
let profile = null;

// Starts Chromium for the tests of the calling file, once.
export function use_browser() {
  before(async () => {
    profile = await mkdtemp(path.join(tmpdir(), "zarvo-page-profile-"));
    context = await launch_chromium_with_profile(profile, { viewport: { width: 1000, height: 900 } });
  });
  after(async () => {
    await context?.close();
    if (profile) {
      await rm(profile, { recursive: true, force: true });
    }
  });
}

// A new tab of the browser, closed after the test.
export async function new_page() {
  const page = await context.newPage();
  after_test(() => page.close());
  return page;
}

// Records, from before any of the page's scripts run, what the page's Content Security Policy
// refused: the securitypolicyviolation events of every document of the page, and the console
// messages in which Chromium reports a refusal (some, such as a refused frame, raise no event
// in the page that sees them). Returns the list, which grows as the page runs.
export async function watch_policy(page) {
  const refusals = [];
  await page.exposeBinding("zarvo_policy_violation", (_source, text) => refusals.push(text));
  await page.addInitScript(() => {
    window.addEventListener("securitypolicyviolation", (event) => {
      window.zarvo_policy_violation(
        `${event.effectiveDirective} refused ${event.blockedURI || "(inline)"} at ${event.sourceFile}:${event.lineNumber}`);
    }, true);
  });
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) {
      refusals.push(message.text());
    }
  });
  return refusals;
}

// Opens the dashboard of `agent`; `before_load(page)` runs before it loads. The test fails
// when the page's Content Security Policy refused anything while it ran. `errors` collects
// uncaught page errors; `answers()` gives the texts of the states that the page received
// (/api/state's answers, and the state of /api/live's); `foreign` lists the requests that went anywhere but the agent.
export async function open_page(agent, { viewport, color_scheme, before_load } = {}) {
  const page = await new_page();
  const refusals = await watch_policy(page);
  // Registered after the close, so it runs before it.
  after_test(() => assert.deepEqual(refusals, [], "the page's Content Security Policy refused something"));
  await before_load?.(page);
  if (viewport) {
    await page.setViewportSize(viewport);
  }
  if (color_scheme) {
    await page.emulateMedia({ colorScheme: color_scheme });
  }
  const answers = [];
  const errors = [];
  const foreign = [];
  page.on("pageerror", (failure) => errors.push(String(failure)));
  page.on("request", (request) => {
    if (!request.url().startsWith(agent.url)) {
      foreign.push(request.url());
    }
  });
  page.on("response", (response) => {
    const { pathname } = new URL(response.url());
    if (pathname === "/api/state") {
      answers.push(response.text().catch(() => null));
    } else if (pathname === "/api/live" && response.ok()) {
      answers.push(response.json().then((live) => JSON.stringify(live.state)).catch(() => null));
    }
  });
  const loaded = await page.goto(agent.url);
  assert.equal(loaded.status(), 200);
  return {
    page,
    errors,
    foreign,
    answers: async () => (await Promise.all(answers)).filter(Boolean),
  };
}

// Makes the agent seem to have fired `alerts` (an /api/alerts answer's list): its /api/alerts
// answer, and the alerts of its /api/live answers, are those; the rest of them is the agent's.
export function serve_alerts(page, alerts) {
  const body = JSON.stringify({ alerts });
  return Promise.all([
    page.route("**/api/alerts", (route) => route.fulfill({ contentType: "application/json", body })),
    page.route(/\/api\/live(\?.*)?$/, async (route) => {
      const answer = await route.fetch();
      const live = answer.ok() ? { ...await answer.json(), alerts: { alerts } } : undefined;
      await route.fulfill(live === undefined ? { response: answer } : { response: answer, json: live });
    }),
  ]);
}

// Starts recording what the main thread of the page's renderer does, from before the page
// loads; returns a function that stops and resolves to the processor time, in milliseconds, of
// each of its tasks. Processor time, not time on the clock: on a busy computer a task of a few
// milliseconds can wait ten times as long for a core.
export async function record_main_thread(page) {
  const session = await page.context().newCDPSession(page);
  const events = [];
  session.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await session.send("Tracing.start", {
    categories: "devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReportEvents",
  });
  return async () => {
    const complete = new Promise((resolve) => session.once("Tracing.tracingComplete", resolve));
    await session.send("Tracing.end");
    await complete;
    const main_threads = new Set(events
      .filter((event) => event.ph === "M" && event.name === "thread_name" && event.args.name === "CrRendererMain")
      .map((event) => `${event.pid}:${event.tid}`));
    return events
      .filter((event) => event.name === "RunTask" && main_threads.has(`${event.pid}:${event.tid}`))
      .filter((event) => event.tdur !== undefined)
      .map((event) => event.tdur / 1000);
  };
}

// Everything that the page shows in its status line and tables, read in one go so that it all
// comes from one render. Tables are read by their rows' data-key.
export function shown(page) {
  return page.evaluate(() => {
    const rows = (selector) => Object.fromEntries(
      [...document.querySelectorAll(`${selector} tr`)].map((row) => [row.dataset.key, row.cells[1].textContent]));
    const status = document.getElementById("status");
    return {
      status: status.textContent,
      status_is_error: status.classList.contains("error"),
      reading: [...document.querySelectorAll("#reading tr")].map((row) => [row.dataset.key, row.cells[1].textContent]),
      agent: rows("#agent"),
      inference: document.getElementById("inference").textContent,
      inference_rows: rows("#inference"),
      banner: document.getElementById("banner").hidden ? null : document.getElementById("banner").textContent,
    };
  });
}

// The chart cards in display order: id, number of points, and the values shown in the header.
export function charts(page) {
  return page.evaluate(() => [...document.querySelectorAll("[data-chart]")].map((card) => ({
    id: card.dataset.chart,
    points: Number(card.dataset.points ?? 0),
    marks: Number(card.querySelector(".uplot")?.dataset.marks ?? 0),
    values: [...card.querySelectorAll(".legend-value")].map((node) => node.textContent),
    series: card.querySelectorAll(".legend-value").length,
  })));
}

// Waits until the page shows a time stamp later than `earlier`; the agent table shows the
// title of its "timestamp" row as the agent's ISO 8601 text, which sorts in time order.
export function wait_for_newer_timestamp(page, earlier) {
  const newer = (before) => {
    const cell = document.querySelector('#agent tr[data-key="timestamp"] td');
    return cell !== null && cell.title > before;
  };
  return page.waitForFunction(newer, earlier, { timeout: READY_MS, polling: 100 })
    .catch(() => assert.fail(`the shown timestamp stayed ${earlier}`));
}

export function shown_timestamp(page) {
  return page.evaluate(() => document.querySelector('#agent tr[data-key="timestamp"] td')?.title ?? "");
}

// Waits until the element's text matches `pattern`; returns the text.
export async function wait_for_text(page, selector, pattern, timeout = READY_MS) {
  await page.waitForFunction(([sel, source]) => {
    const node = document.querySelector(sel);
    return node !== null && new RegExp(source).test(node.textContent);
  }, [selector, pattern.source], { timeout, polling: 100 })
    .catch(async () => assert.fail(
      `${selector} never matched ${pattern}: "${await page.textContent(selector).catch(() => null)}"`));
  return page.textContent(selector);
}

// -------------------------------------------------------------------------------- the fakes

// A folder to put first on PATH whose xdg-open only records its arguments, one line per call.
export async function fake_xdg_open() {
  const folder = await mkdtemp(path.join(tmpdir(), "zarvo-page-bin-"));
  const calls = path.join(folder, "xdg-open.calls");
  const script = path.join(folder, "xdg-open");
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${calls}'\n`);
  await chmod(script, 0o755);
  after_test(() => rm(folder, { recursive: true, force: true }));
  return {
    folder,
    calls: async () => (await readFile(calls, "utf8").catch(() => "")).split("\n").filter(Boolean),
  };
}

// A virtual serial line made by socat: the agent opens `port`; this end answers each command
// `command` with the line that `line()` gives at that moment.
export async function start_instrument(command, line) {
  const folder = await mkdtemp(path.join(tmpdir(), "zarvo-page-serial-"));
  const port = path.join(folder, "dev");
  const end = path.join(folder, "instr");
  const socat = spawn("socat", [`pty,raw,echo=0,link=${port}`, `pty,raw,echo=0,link=${end}`],
    { stdio: "ignore" });
  const exited = once(socat, "exit");
  await until(() => existsSync(port) && existsSync(end), "socat's ptys", 5000);
  const fd = openSync(end, constants.O_RDWR | constants.O_NOCTTY);
  const input = new ReadStream(fd);
  // The reading stream makes its descriptor non-blocking, and the pty takes a few KB at a time;
  // answers go out whole, one after the other, through a blocking descriptor of their own.
  const output = await open(end, constants.O_WRONLY | constants.O_NOCTTY);
  let sending = Promise.resolve();
  let pending = "";
  input.on("data", (data) => {
    pending += data.toString("latin1");
    while (pending.includes(command)) {
      pending = pending.slice(pending.indexOf(command) + command.length);
      const answer = line();
      sending = sending.then(() => output.writeFile(answer, "latin1")).catch(() => {});
    }
  });
  input.on("error", () => {});
  const instrument = {
    port,
    // Unplugs the line: the port disappears.
    async unplug() {
      if (socat.exitCode === null && socat.signalCode === null) {
        socat.kill("SIGTERM");
        await exited;
      }
    },
  };
  after_test(async () => {
    input.destroy();
    try {
      closeSync(fd);
    } catch {
      // already closed with the stream
    }
    await instrument.unplug(); // ends a write still waiting for the line to drain
    await sending;
    await output.close();
    await rm(folder, { recursive: true, force: true });
  });
  return instrument;
}

// An inference service on 127.0.0.1: answers the compute status with {"ok": true} and every
// analysis with `answer` ({ status, body }), which the test may change at any time.
export async function start_inference_service() {
  const service = {
    answer: { status: 200, body: { ok: true } },
    analyses: 0,
  };
  const server = createServer((request, response) => {
    request.resume();
    request.on("end", () => {
      const analysis = request.method === "POST";
      if (analysis) {
        service.analyses++;
      }
      const { status, body } = analysis ? service.answer : { status: 200, body: { ok: true } };
      const text = typeof body === "string" ? body : JSON.stringify(body);
      response.writeHead(status, { "Content-Type": "application/json" });
      response.end(text);
    });
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  service.url = `http://127.0.0.1:${server.address().port}`;
  after_test(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  return service;
}
