// The main window in headless Chromium at its own size, served by
// pelvorn-browser-harness (the front end's harness build in front of the real
// command handler and a fixture store): routes, the sidebar, the unread
// badge. Run by CTest (see harness.mjs for the environment).

import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { exactly, ROUTES, Session, waitForData } from "./harness.mjs";

const FIXTURE_UNREAD = 3; // unread alerts of the harness's fixture store

const session = new Session();
before(() => session.start());
after(() => session.stop());
afterEach(() => session.closePages());
const openMain = (route, options) => session.openMain(route, options);
const control = (what, body) => session.control(what, body);

const hashOf = (page) => page.evaluate(() => window.location.hash);

// Waits until the page shows the route: its fragment, its header title and
// its sidebar entry as the one active entry.
async function expectRoute(page, route) {
  await page.waitForFunction((hash) => window.location.hash === hash, `#${route.path}`);
  await page.locator(".page-header .page-title").filter({ hasText: exactly(route.title) }).waitFor();
  const active = page.locator("nav.sidebar a[aria-current=page] .nav-label");
  assert.deepEqual(await active.allInnerTexts(), [route.entry]);
}

describe("main window", () => {
  test("loads with the title bar, the sidebar and the dashboard", async () => {
    const { page, errors } = await openMain("/");
    assert.equal(await page.title(), "Pelvorn");
    assert.equal(await page.evaluate(() => window.__PELVORN__.transport), "pelvorn-loopback-transport");
    await page.locator(".pelvorn-titlebar").waitFor();
    const entries = await page.locator("nav.sidebar a .nav-label").allInnerTexts();
    assert.deepEqual(entries, ROUTES.map((r) => r.entry));
    await expectRoute(page, ROUTES[0]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the Alerts badge follows a security-alert event", async () => {
    const { page, errors } = await openMain("/", { fakeClock: true });
    const badge = page.locator("nav.sidebar [data-testid=unread-badge]");
    // The fixture's unread alerts, plus the new-connection alerts of any
    // collector pass an earlier page ran (the Connections page starts one,
    // which is why this runs before the walk over every route).
    await badge.waitFor();
    const unread = Number(await badge.innerText());
    assert.ok(unread >= FIXTURE_UNREAD, `at least the fixture's ${FIXTURE_UNREAD} unread alerts, got ${unread}`);
    // The page's clock stops, so its periodic re-count never runs: only the
    // event can bring the new count. The clock belongs to the whole browser
    // context, so it runs on again for the pages of the later tests.
    await page.clock.pauseAt(Date.now() + 1000);
    try {
      // Stored first, then announced, as the native side raises an alert.
      const { stored } = await control("alert", { title: "Browser test alert", severity: "critical" });
      assert.equal(stored, true);
      await badge.filter({ hasText: exactly(unread + 1) }).waitFor();
      await page.screenshot({ path: session.shot("alerts-badge") });
    } finally {
      await page.clock.resume();
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("sidebar entries switch the route, the header follows, each route is photographed with its data", async () => {
    const { page, errors } = await openMain("/");
    // From the far end back, so every click is a real change of route.
    for (const route of [...ROUTES.slice(1), ROUTES[0]]) {
      await page.locator("nav.sidebar a", { hasText: route.entry }).first().click();
      await expectRoute(page, route);
      await waitForData(page, route.ready);
      await page.screenshot({ path: session.shot(route.shot) });
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("an unknown route is replaced by / and never comes back", async () => {
    const { page, errors } = await openMain("/no-such-page");
    await expectRoute(page, ROUTES[0]);

    await page.locator("nav.sidebar a", { hasText: "Traffic" }).click();
    await expectRoute(page, ROUTES[1]);
    await page.evaluate(() => {
      window.location.hash = "#/neither-this";
    });
    await expectRoute(page, ROUTES[0]);
    // The bad entry was replaced, so one step back is the Traffic page.
    await page.goBack();
    await expectRoute(page, ROUTES[1]);
    assert.notEqual(await hashOf(page), "#/neither-this");
    assert.deepEqual(errors, []);
    await page.close();
  });


});
