// Another site cannot show the dashboard inside its own page: a framed dashboard would take
// the visitor's clicks (and the framed page's own requests would pass the same-origin checks).
//
//   ZARVO_BINARY=build/<preset>/bin/zarvo-desktop node_modules/.bin/node --test tests/page/framing.test.mjs
import assert from "node:assert/strict";
import { once } from "node:events";
import { createServer } from "node:http";
import { describe, test } from "node:test";

import { after_test, new_page, start_agent, until, use_browser, watch_policy } from "./harness.mjs";

use_browser();

// A page of another origin on this computer (another port of 127.0.0.1) that frames `url`.
async function start_framing_site(url) {
  const server = createServer((request, response) => {
    request.resume();
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(`<!DOCTYPE html><title>bait</title><button>Win a prize</button>
<iframe id="framed" src="${url}" width="900" height="700"></iframe>`);
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  after_test(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  return `http://127.0.0.1:${server.address().port}/`;
}

describe("framing", () => {
  test("a page of another origin that frames the dashboard gets no dashboard in the frame", async () => {
    const agent = await start_agent();
    const framed_url = `${agent.url}#settings`;
    const site = await start_framing_site(framed_url);
    const page = await new_page();
    const refusals = await watch_policy(page);
    const dashboard_requests = [];
    page.on("request", (request) => {
      if (request.url().startsWith(agent.url)) {
        dashboard_requests.push(request.url());
      }
    });

    await page.goto(site);
    await page.waitForFunction(() => document.getElementById("framed") !== null);
    // Chromium fetched the framed document and then refused to show it.
    const refusal = await until(() => refusals.find((text) => /frame-ancestors/.test(text)),
      "Chromium's report that the frame was refused");
    assert.ok(refusal.includes(`'${agent.url}'`) && refusal.includes(`"frame-ancestors 'none'"`), refusal);
    assert.ok(dashboard_requests.length > 0, "the frame never asked the dashboard for its page");

    // No frame holds the dashboard: none has its tabs, none runs its scripts.
    for (const frame of page.frames()) {
      const dashboard_elements = await frame.evaluate(
        () => document.querySelectorAll("#tab-settings, #view-settings, #charts").length).catch(() => 0);
      assert.equal(dashboard_elements, 0, `frame ${frame.url()} shows the dashboard`);
    }
    assert.ok(!dashboard_requests.some((url) => /\/js\/|\/api\//.test(url)),
      `the refused frame still loaded the page's scripts or data: ${dashboard_requests.join(", ")}`);
  });
});
