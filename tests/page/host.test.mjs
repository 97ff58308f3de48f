// The Host view: which processes make the computer busy and which interfaces carry the traffic,
// refreshed while the view is shown and asked for not at all otherwise; the process table sorted
// by any column (by mouse and by keyboard) and filtered by name; the recent alerts with the
// processes that were on top when they fired.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { open_page, serve_alerts, start_agent, until, use_browser } from "./harness.mjs";

use_browser();

const HOST = {
  time: 1700000000,
  cpus: [12.5, 99.0, 0.0],
  load: [1.5, 1.25, 1.0],
  interfaces: [
    { name: "lo", loopback: true, rx_bytes_per_s: 5000, tx_bytes_per_s: 5000, rx_bytes_total: 1e9, tx_bytes_total: 1e9 },
    { name: "eth0", loopback: false, rx_bytes_per_s: 2048, tx_bytes_per_s: 1024, rx_bytes_total: 3e9, tx_bytes_total: 1e8 },
  ],
  filesystems: [{ mount: "/", type: "ext4", device: "/dev/vda", size_bytes: 1e11, used_bytes: 4e10, avail_bytes: 5e10 }],
  disks: [{ name: "vda", reads_per_s: 2, writes_per_s: 10, read_bytes_per_s: 8192, write_bytes_per_s: 65536, ms_per_io: 0.7 }],
  sensors: { temperatures: [{ chip: "coretemp", label: "Core 0", celsius: 51.5 }], fans: [] },
  processes: {
    by_cpu: [
      { pid: 40, name: "spin", user: "ann", cpu_percent: 99, rss_bytes: 1e6, read_bytes_per_s: 0, write_bytes_per_s: 0, command: "spin --fast" },
      { pid: 7, name: "postgres", user: "pg", cpu_percent: 5, rss_bytes: 9e8, read_bytes_per_s: 0, write_bytes_per_s: 4096, command: "postgres -D /data" },
    ],
    by_memory: [
      { pid: 7, name: "postgres", user: "pg", cpu_percent: 5, rss_bytes: 9e8, read_bytes_per_s: 0, write_bytes_per_s: 4096, command: "postgres -D /data" },
      { pid: 12, name: "Browser", user: "ann", cpu_percent: 1, rss_bytes: 5e8, read_bytes_per_s: null, write_bytes_per_s: null, command: "browser" },
    ],
    by_io: [],
    count: 321,
  },
};

// The names in the process table, top to bottom.
function process_names(page) {
  return page.$$eval("#process-table tbody tr", (rows) => rows.map((row) => row.cells[0].textContent));
}

describe("host view", () => {
  test("shows cores, processes, interfaces and disks while shown, and asks nothing while hidden", async () => {
    const agent = await start_agent();
    let asked = 0;
    const { page, errors } = await open_page(agent, {
      before_load: (opened) => opened.route("**/api/host", (route) => {
        asked++;
        route.fulfill({ contentType: "application/json", body: JSON.stringify(HOST) });
      }),
    });
    await page.waitForTimeout(1500);
    assert.equal(asked, 0, "the Overview asks nothing of the host");

    await page.click("#tab-host");
    await until(async () => (await process_names(page)).length === 3, "the process table");
    assert.deepEqual(await page.$$eval("#host-cores meter", (meters) => meters.map((m) => m.value)), [12.5, 99, 0]);
    assert.deepEqual(await process_names(page), ["spin", "postgres", "Browser"]);
    assert.match(await page.textContent("#process-count"), /3 of 321/);
    assert.deepEqual(await page.$$eval("#host-interfaces tbody th", (cells) => cells.map((c) => c.textContent)), ["eth0"]);
    assert.deepEqual(await page.$$eval("#host-loopback tbody th", (cells) => cells.map((c) => c.textContent)), ["lo"]);
    assert.equal(await page.textContent("#host-filesystems tbody th"), "/");
    assert.equal(await page.textContent("#host-disks tbody th"), "vda");
    await until(() => asked >= 3, "a refresh every second");

    await page.click("#tab-overview");
    await page.waitForTimeout(300);
    const stopped = asked;
    await page.waitForTimeout(2500);
    assert.equal(asked, stopped, "no request while the view is hidden");
    assert.deepEqual(errors, []);
  });

  test("the process table sorts by any column, by mouse and keyboard, and filters by name", async () => {
    const agent = await start_agent();
    const { page, errors } = await open_page(agent, {
      before_load: (opened) => opened.route("**/api/host", (route) =>
        route.fulfill({ contentType: "application/json", body: JSON.stringify(HOST) })),
    });
    await page.click("#tab-host");
    await until(async () => (await process_names(page)).length === 3, "the process table");
    const sort = (column) => page.getAttribute(`#process-table th[data-key="${column}"]`, "aria-sort");
    assert.equal(await sort("cpu_percent"), "descending");

    await page.click('#process-table th[data-key="rss_bytes"] button');
    assert.deepEqual(await process_names(page), ["postgres", "Browser", "spin"]);
    assert.equal(await sort("rss_bytes"), "descending");
    await page.click('#process-table th[data-key="rss_bytes"] button');
    assert.deepEqual(await process_names(page), ["spin", "Browser", "postgres"]);

    // By keyboard: the column buttons are in the tab order and answer Enter.
    await page.focus('#process-table th[data-key="name"] button');
    await page.keyboard.press("Enter");
    assert.deepEqual(await process_names(page), ["Browser", "postgres", "spin"]);
    assert.equal(await sort("name"), "ascending");
    // Missing figures go last whichever way.
    await page.click('#process-table th[data-key="write_bytes_per_s"] button');
    assert.deepEqual(await process_names(page), ["postgres", "spin", "Browser"]);

    await page.fill("#process-filter", "POST");
    assert.deepEqual(await process_names(page), ["postgres"]);
    await page.fill("#process-filter", "");
    assert.equal((await process_names(page)).length, 3);
    assert.deepEqual(errors, []);
  });
});

describe("host view of the program", () => {
  test("shows this computer's processes, its root file system and loopback apart", async () => {
    const agent = await start_agent();
    const { page, errors } = await open_page(agent);
    await page.click("#tab-host");
    await until(async () => (await process_names(page)).length > 0, "the process table");
    assert.ok((await page.$$eval("#host-cores meter", (meters) => meters.length)) > 0);
    assert.ok((await page.$$eval("#host-filesystems tbody th", (cells) => cells.map((c) => c.textContent)))
      .includes("/"));
    assert.deepEqual(await page.$$eval("#host-loopback tbody th", (cells) => cells.map((c) => c.textContent)), ["lo"]);
    assert.equal(await page.isHidden("#host-error"), true);
    assert.deepEqual(errors, []);
  });
});

describe("recent alerts", () => {
  test("each alert shows the processes on top when it fired", async () => {
    const agent = await start_agent();
    const { page, errors } = await open_page(agent, {
      before_load: (opened) => serve_alerts(opened, [{
        time: Date.now() / 1000 - 5, rule: "cpu_percent above 90", value: "97.5",
        processes: { by_cpu: [{ pid: 40, name: "spin", cpu_percent: 99, rss_bytes: 1e6 }],
          by_memory: [{ pid: 7, name: "postgres", cpu_percent: 5, rss_bytes: 9 * 1024 ** 3 }] },
      }]),
    });
    await until(async () => !(await page.isHidden("#alerts-card")), "the alert list");
    assert.equal(await page.textContent("#alert-list .alert-rule"), "cpu_percent above 90 (97.5)");
    assert.equal(await page.textContent("#alert-list .alert-processes"),
      "By CPU: spin 99.0 %; by memory: postgres 9.00 GB");
    assert.deepEqual(errors, []);
  });
});
