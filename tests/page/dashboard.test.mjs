// The dashboard page in a real browser: Debian's Chromium, driven by playwright-core, against
// the built program running headless with HOME in a temporary folder.
//
//   ZARVO_BINARY=build/<preset>/bin/zarvo-desktop node --test tests/page/
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { chromium } from "playwright-core";

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
const SCREENSHOT = "/tmp/dashboard.png";
const DASHBOARD_LINE = /\[INFO\] Dashboard: http:\/\/127\.0\.0\.1:(\d+)$/m;
// Generous bounds for what should happen within a second or two; waits end as soon as it does.
const READY_MS = 10_000;
// The page gives up on a request after a few seconds; allow for that on top.
const NO_ANSWER_MS = 15_000;

function binary() {
  const file = process.env.ZARVO_BINARY ?? "";
  assert.ok(file && existsSync(file), `ZARVO_BINARY must name the built zarvo-desktop (got "${file}")`);
  return file;
}

// ------------------------------------------------------------------------------------ agent

const agents = new Set();

// Starts the program headless on a free port with HOME in a fresh folder; `settings` is written
// to $HOME/.zarvo/config.yaml first when given. Resolves once the dashboard line is logged.
async function start_agent(settings) {
  const home = await mkdtemp(path.join(tmpdir(), "zarvo-page-home-"));
  if (settings !== undefined) {
    await mkdir(path.join(home, ".zarvo"));
    await writeFile(path.join(home, ".zarvo", "config.yaml"), settings);
  }
  const child = spawn(binary(), ["--no-window", "--port", "0"], {
    env: { ...process.env, HOME: home },
    stdio: ["ignore", "ignore", "pipe"],
  });
  const agent = { child, home, stderr: "", exited: once(child, "exit") };
  agents.add(agent);
  child.stderr.setEncoding("utf8");
  // Always drained, so a chatty log never blocks the program on a full pipe.
  child.stderr.on("data", (text) => { agent.stderr += text; });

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

async function end_agent(agent) {
  if (agent.child.exitCode === null && agent.child.signalCode === null) {
    agent.child.kill("SIGCONT");
    agent.child.kill("SIGKILL");
  }
  await agent.exited;
  await rm(agent.home, { recursive: true, force: true });
  agents.delete(agent);
}

// Node's fetch sends Host "127.0.0.1:PORT", as the browser does.
async function fetch_state(agent) {
  const answer = await fetch(new URL("api/state", agent.url), { cache: "no-store" });
  assert.equal(answer.status, 200);
  return answer.json();
}

// ---------------------------------------------------------------------------------- browser

let profile;
let context;

before(async () => {
  profile = await mkdtemp(path.join(tmpdir(), "zarvo-page-profile-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1000, height: 900 },
  });
});

after(async () => {
  await context?.close();
  if (profile) {
    await rm(profile, { recursive: true, force: true });
  }
});

afterEach(async () => {
  for (const page of context.pages()) {
    await page.close();
  }
  for (const agent of [...agents]) {
    await end_agent(agent);
  }
});

// Opens the dashboard and records the text of every /api/state answer that the page receives.
async function open_page(agent) {
  const page = await context.newPage();
  const answers = [];
  const errors = [];
  page.on("pageerror", (failure) => errors.push(String(failure)));
  page.on("response", (response) => {
    if (new URL(response.url()).pathname === "/api/state") {
      answers.push(response.text().catch(() => null));
    }
  });
  const loaded = await page.goto(agent.url);
  assert.equal(loaded.status(), 200);
  return { page, errors, answers: async () => (await Promise.all(answers)).filter(Boolean) };
}

// Everything that the page shows, read in one go so that it all comes from one render.
function shown(page) {
  return page.evaluate(() => {
    const rows = (id) =>
      [...document.querySelectorAll(`#${id} tr`)].map((row) => [
        row.cells[0].textContent,
        row.cells[1].textContent,
      ]);
    const status = document.getElementById("status");
    return {
      status: status.textContent,
      status_is_error: status.classList.contains("error"),
      reading: rows("reading"),
      agent: Object.fromEntries(rows("agent")),
      inference: document.getElementById("inference").textContent,
    };
  });
}

// Waits until the page shows a time stamp later than `before` (ISO 8601 texts of one form sort
// in time order); runs in the page, so it takes nothing from this file's scope.
function wait_for_newer_timestamp(page, before) {
  const newer = (earlier) => {
    const row = [...document.querySelectorAll("#agent tr")]
      .find((candidate) => candidate.cells[0].textContent === "timestamp");
    return row !== undefined && row.cells[1].textContent > earlier;
  };
  return page.waitForFunction(newer, before, { timeout: READY_MS, polling: 100 })
    .catch(() => assert.fail(`the shown timestamp stayed ${before}`));
}

// The reading that the page shows must be, name for name and value for value, the one of the
// answer that carried the time stamp shown beside it.
async function assert_reading_matches_answer(view, answers) {
  const states = (await answers()).map((text) => JSON.parse(text));
  const source = states.find((state) => state.timestamp === view.agent.timestamp);
  assert.ok(source, `no answer with the shown timestamp ${view.agent.timestamp}`);
  const expected = Object.entries(source.latest_reading);
  assert.deepEqual(view.reading.map(([name]) => name), expected.map(([name]) => name));
  for (const [[name, text], [, value]] of view.reading.map((row, i) => [row, expected[i]])) {
    if (typeof value === "number") {
      assert.equal(Number(text), value, `${name}: "${text}"`);
    } else {
      assert.equal(text, typeof value === "string" ? value : JSON.stringify(value), name);
    }
  }
}

// ------------------------------------------------------------------------------------ tests

describe("dashboard page", () => {
  test("shows the live state from /api/state and keeps it current", async () => {
    const agent = await start_agent();
    const { page, errors, answers } = await open_page(agent);

    await page.waitForFunction(
      () => document.querySelector("#reading tr") !== null && /^Running/.test(
        document.getElementById("status").textContent),
      null, { timeout: READY_MS });
    const first = await shown(page);
    const state = await fetch_state(agent);

    // The members that stay put, against the agent's own answer fetched beside the page.
    assert.equal(state.agent_version, "1.2.0");
    assert.equal(state.has_api_key, false);
    assert.equal(state.config_path, path.join(agent.home, ".zarvo", "config.yaml"));
    for (const name of ["running", "service", "backend", "agent_version", "infer_interval",
      "api_url", "api_key_masked", "has_api_key", "log_path", "config_path"]) {
      const value = state[name];
      assert.equal(first.agent[name], typeof value === "string" ? value : JSON.stringify(value),
        name);
    }
    assert.deepEqual(Object.keys(first.agent).sort(),
      Object.keys(state).filter((name) => !["latest_reading", "last_inference"].includes(name))
        .sort());
    assert.match(first.status, /^Running: psutil → voltmere \(no API key/);
    assert.equal(first.status_is_error, false);
    assert.equal(first.inference, "none yet");
    const names = first.reading.map(([name]) => name);
    for (const name of ["cpu_percent", "mem_percent"]) {
      assert.ok(names.includes(name), `${name} in ${names}`);
    }
    assert.deepEqual(names, Object.keys(state.latest_reading));
    await assert_reading_matches_answer(first, answers);

    // A later poll shows a newer reading, again exactly as that answer gave it.
    await wait_for_newer_timestamp(page, first.agent.timestamp);
    await assert_reading_matches_answer(await shown(page), answers);

    await page.screenshot({ path: SCREENSHOT, fullPage: true });
    assert.deepEqual(errors, []);
  });

  test("says so when the agent stops answering, and recovers", async () => {
    const agent = await start_agent();
    const { page, errors } = await open_page(agent);
    const status_line = (pattern) =>
      page.waitForFunction((source) => new RegExp(source).test(
        document.getElementById("status").textContent), pattern.source,
      { timeout: NO_ANSWER_MS, polling: 100 }).then(() => shown(page));

    await status_line(/^Running/);

    // Hung: the kernel still takes the connection, but no answer ever comes.
    agent.child.kill("SIGSTOP");
    const hung = await status_line(/does not answer/);
    assert.equal(hung.status_is_error, true);

    agent.child.kill("SIGCONT");
    const back = await status_line(/^Running/);
    assert.equal(back.status_is_error, false);

    // Gone: connections are refused.
    agent.child.kill("SIGTERM");
    const [code] = await agent.exited;
    assert.equal(code, 0);
    const gone = await status_line(/does not answer/);
    assert.equal(gone.status_is_error, true);
    assert.deepEqual(errors, []);
  });

  test("shows text from the agent as text, never as markup", async () => {
    const markup = "<img src=x onerror=window.__xss=1>";
    const agent = await start_agent(`service: "${markup}"\n`);
    assert.equal((await fetch_state(agent)).service, markup);
    const { page, errors } = await open_page(agent);

    await page.waitForFunction(() => /^Running/.test(
      document.getElementById("status").textContent), null, { timeout: READY_MS });
    // One more poll, so a failing image load has had its time to run its handler.
    await wait_for_newer_timestamp(page, (await shown(page)).agent.timestamp);

    const view = await shown(page);
    assert.equal(view.agent.service, markup);
    assert.ok(view.status.includes(`→ ${markup}`), view.status);
    assert.equal(await page.evaluate(() => document.querySelectorAll("body img").length), 0);
    assert.equal(await page.evaluate(() => typeof window.__xss), "undefined");
    assert.deepEqual(errors, []);
  });
});

// A runner stopped half-way still leaves no program behind.
process.on("exit", () => {
  for (const agent of agents) {
    agent.child.kill("SIGKILL");
  }
});
