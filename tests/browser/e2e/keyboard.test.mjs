// The keyboard never gets lost, and axe-core finds no serious or critical
// fault on any route or view of any window; every route is photographed at
// both window sizes. Run by CTest through pelvorn-browser-harness.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, afterEach, before, describe, test } from "node:test";
import { answerCommand, gate, MINIMUM, ROUTES, Session, SIZES, waitForData } from "./harness.mjs";

const session = new Session();
before(() => session.start());
after(() => session.stop());
afterEach(() => session.closePages());

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/** axe-core's serious and critical violations on the page as it is drawn now. */
async function seriousViolations(page) {
  // Evaluated through the DevTools protocol: the page's content security policy
  // (script-src 'self') rightly refuses an inline script tag.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(`${AXE}\n;true`);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).slice(0, 4).join(" | ")}`);
}

const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return e === document.body || !e ? "body" : `${e.tagName.toLowerCase()}${e.className ? "." + String(e.className).split(" ")[0] : ""}:${(e.textContent ?? "").trim().slice(0, 30)}`;
  });

async function tabUntil(page, test, limit = 80) {
  for (let presses = 0; !(await page.evaluate(test)); presses++) {
    assert.ok(presses < limit, "Tab reaches it");
    await page.keyboard.press("Tab");
  }
}

describe("keyboard", () => {
  test("DNS: the search box draws a focus ring", async () => {
    const { page, errors } = await session.openMain("/dns");
    await waitForData(page, ".dns-group");
    await tabUntil(page, () => document.activeElement?.matches("input[type=search]") ?? false);
    const ring = await page.locator(".search-box").evaluate((box) => {
      const s = getComputedStyle(box);
      return { style: s.outlineStyle, width: parseFloat(s.outlineWidth) };
    });
    assert.notEqual(ring.style, "none");
    assert.ok(ring.width >= 1, JSON.stringify(ring));
    assert.deepEqual(errors, []);
  });

  test("the open detail panel keeps Tab and Shift+Tab inside it; its body scrolls by keyboard", async () => {
    const { page, errors } = await session.openMain("/connections", { viewport: MINIMUM });
    await waitForData(page, "table.data tbody tr.row");
    await page.locator("table.data tbody tr.row").first().click();
    const panel = page.locator("[data-testid=detail-panel] [role=dialog]");
    await panel.waitFor();
    const inside = () => panel.evaluate((p) => p.contains(document.activeElement));
    for (const key of ["Tab", "Shift+Tab"]) {
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press(key);
        assert.ok(await inside(), `${key} ${i + 1} keeps the focus in the panel, not on ${await focused(page)}`);
      }
    }
    const body = panel.locator(".detail-body");
    await body.focus();
    const overflow = await body.evaluate((b) => b.scrollHeight > b.clientHeight);
    if (overflow) {
      await page.keyboard.press("PageDown");
      await page.waitForFunction(() => document.querySelector(".detail-body").scrollTop > 0);
    }
    assert.deepEqual(errors, []);
  });

  test("a rule action keeps the focus on its button", async () => {
    const { page, errors } = await session.openMain("/threats");
    await waitForData(page, "[data-testid=threat-cards]");
    await page.locator(".filter-buttons button", { hasText: "All" }).click();
    const block = page.locator("table.data tbody tr.row .rule-btn.block").first();
    await block.waitFor();
    await block.focus();
    await page.keyboard.press("Enter");
    await page.locator("[data-testid=threats-message]").waitFor();
    await page.locator("table.data tbody tr.row .rule-btn.block[aria-busy=false]").first().waitFor();
    assert.ok(await block.evaluate((b) => b === document.activeElement), `the focus is on ${await focused(page)}`);
    assert.deepEqual(errors, []);
  });

  // Every busy control of the pages, each with the command that keeps it busy:
  // the call is held until the test lets the harness answer it.
  const BUSY_CONTROLS = [
    { route: "/settings", button: "Save retention", command: "set_retention_settings" },
    { route: "/settings", button: "Run cleanup now", command: "run_retention_cleanup" },
    { route: "/settings", button: "Export JSON", command: "export_connection_history" },
    { route: "/settings", button: "Export CSV", command: "export_connection_history" },
    { route: "/settings", section: "Start with", command: "set_autostart_enabled" },
    { route: "/settings", section: "Desktop notifications", command: "set_notifications_enabled" },
    { route: "/firewall", button: "Save policy", command: "set_firewall_settings" },
    // The firewall's words are the platform's own: the harness runs on the machine's.
    { route: "/firewall", button: process.platform === "win32" ? "Sync to Windows Firewall" : "Sync to the Linux firewall", command: "sync_firewall_to_windows" },
    { route: "/firewall", button: process.platform === "win32" ? "Install Windows Service" : "Install system service", command: "install_firewall_service", optional: true },
    { route: "/firewall", button: "Start elevated helper", command: "ensure_firewall_helper", optional: true },
    { route: "/alerts", button: "Refresh", command: "list_security_alerts" },
    { route: "/about", button: "Check for updates", command: "check_for_update" },
  ];
  for (const size of SIZES) {
    test(`at ${size.name} size every busy control keeps the focus while its call runs and after it`, async () => {
      const { page, errors } = await session.openMain("/", { viewport: size.viewport });
      const walked = [];
      for (const c of BUSY_CONTROLS) {
        await page.evaluate((r) => (window.location.hash = r), c.route);
        await waitForData(page);
        const area = page.locator(".page-area");
        const locator = c.section
          ? area.locator("section.card").filter({ has: page.locator("h2", { hasText: c.section }) }).locator("button")
          : area.locator("button", { hasText: c.button });
        if (c.optional && (await locator.count()) === 0) continue;
        const button = await locator.first().elementHandle();
        const held = gate();
        await page.route(`**/invoke/${c.command}`, async (route) => {
          await held.promise;
          await route.fallback();
        });
        const asked = page.waitForRequest(`**/invoke/${c.command}`);
        await button.focus();
        await page.keyboard.press("Enter");
        await asked;
        await page.waitForFunction((b) => b.disabled || b.getAttribute("aria-disabled") === "true", button);
        const name = c.button ?? c.section;
        assert.ok(await button.evaluate((b) => b === document.activeElement), `${c.route} "${name}" keeps the focus while busy, not ${await focused(page)}`);
        held.open();
        await page.waitForFunction((b) => !b.disabled && b.getAttribute("aria-disabled") !== "true", button);
        assert.ok(await button.evaluate((b) => b === document.activeElement), `${c.route} "${name}" keeps the focus after its answer, not ${await focused(page)}`);
        await page.unroute(`**/invoke/${c.command}`);
        walked.push(name);
      }
      assert.ok(walked.length >= 10, walked.join(", "));
      assert.deepEqual(errors, []);
    });
  }

  test("segmented controls are radio groups: one Tab stop, the arrow keys move the choice", async () => {
    const { page, errors } = await session.openMain("/connections");
    await waitForData(page, "table.data tbody tr.row");
    const mode = page.locator("[role=radiogroup][aria-label=Mode]");
    await mode.locator("[role=radio][aria-checked=true]").focus();
    await page.keyboard.press("ArrowRight");
    await mode.locator("[role=radio][aria-checked=true]", { hasText: "History" }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), "History");
    await page.locator("table.data.history").waitFor();
    await page.keyboard.press("Tab");
    assert.notEqual(
      await page.evaluate(() => document.activeElement.closest("[role=radiogroup]")?.getAttribute("aria-label") ?? null),
      "Mode",
      "Tab leaves the group at once",
    );
    assert.deepEqual(errors, []);
  });

  test("a toast's title is its button: Space opens it, Dismiss is beside it, not inside", async () => {
    const { page, errors } = await session.open("notifications", "/", { viewport: { width: 328, height: 580 } });
    await page.locator("html[data-ready=ok]").waitFor({ state: "attached" });
    await session.control("alert", { title: "Keyboard toast", detail: "svchost.exe → 1.1.1.1:53", processName: "svchost.exe", category: "connection", severity: "info" });
    const card = page.locator(".pelvorn-toast-card", { hasText: "Keyboard toast" }).first();
    await card.waitFor();
    assert.equal(await page.locator("[role=button] button").count(), 0, "no button inside a button");
    await tabUntil(page, () => document.activeElement?.classList.contains("pelvorn-toast-title") ?? false);
    const opened = page.waitForRequest("**/invoke/open_notification_detail");
    await page.keyboard.press("Space");
    await opened;
    assert.deepEqual(errors, []);
  });
});

// Every route of the main window at both sizes, the views behind a choice on
// a page, an open detail panel, the update gate, the overlay with a toast and
// every widget window.
describe("axe-core: no serious or critical violation", () => {
  for (const size of SIZES) {
    test(`every route at ${size.name} size`, async () => {
      const { page, errors } = await session.openMain("/", { viewport: size.viewport });
      const found = [];
      for (const route of ROUTES) {
        await page.locator("nav.sidebar a", { hasText: route.entry }).first().click();
        await page.locator(".page-header .page-title", { hasText: route.title }).waitFor();
        await waitForData(page, route.ready);
        await page.screenshot({ path: session.shot(`route-${route.shot}-${size.name}`) });
        for (const v of await seriousViolations(page)) found.push(`${route.path}: ${v}`);
      }
      assert.deepEqual(found, []);
      assert.deepEqual(errors, []);
    });
  }

  const VIEWS = [
    { route: "/connections", group: "Mode", choice: "History" },
    { route: "/alerts", group: "Category", choice: "Security" },
    { route: "/traffic", group: "View", choice: "Apps" },
    { route: "/traffic", group: "Range", choice: "1h" },
    { route: "/dns", group: null, choice: null },
  ];
  test("the views behind a page's choices and an open detail panel", async () => {
    const { page, errors } = await session.openMain("/");
    const found = [];
    for (const view of VIEWS) {
      await page.evaluate((r) => (window.location.hash = r), view.route);
      await waitForData(page);
      if (view.group) {
        const option = page.locator(`[role=radiogroup][aria-label=${view.group}] [role=radio]`, { hasText: view.choice });
        if ((await option.count()) > 0) await option.first().click();
        await waitForData(page);
      }
      for (const v of await seriousViolations(page)) found.push(`${view.route} ${view.choice ?? ""}: ${v}`);
    }
    for (const route of ["/connections", "/applications", "/threats"]) {
      await page.evaluate((r) => (window.location.hash = r), route);
      if (route === "/threats") await page.locator(".filter-buttons button", { hasText: "All" }).click();
      await waitForData(page, "table.data tbody tr.row");
      await page.locator("table.data tbody tr.row").first().click();
      await page.locator("[data-testid=detail-panel] [role=dialog]").waitFor();
      for (const v of await seriousViolations(page)) found.push(`${route} panel: ${v}`);
      await page.keyboard.press("Escape");
      await page.locator("[data-testid=detail-panel]").waitFor({ state: "detached" });
    }
    assert.deepEqual(found, []);
    assert.deepEqual(errors, []);
  });

  test("the update gate", async () => {
    const page = await session.context.newPage();
    (session.pages ??= []).push(page);
    await answerCommand(page, "check_for_update", {
      currentVersion: "0.1.2",
      latestVersion: "0.2.0",
      updateAvailable: true,
      forceUpdate: true,
      checkOk: true,
      downloadUrl: "https://updates.pelvorn.app/Pelvorn-0.2.0.exe",
      sha256: "ab".repeat(32),
    });
    await answerCommand(page, "set_update_gate_active", null);
    const url = new URL("index.html", session.server.url);
    url.search = new URLSearchParams({ label: "main", token: session.server.token }).toString();
    await page.goto(url.href);
    await page.locator("[data-testid=forced-update]").waitFor();
    await page.screenshot({ path: session.shot("update-gate") });
    assert.deepEqual(await seriousViolations(page), []);
  });

  test("the overlay with a toast", async () => {
    const { page, errors } = await session.open("notifications", "/", { viewport: { width: 328, height: 580 } });
    await page.locator("html[data-ready=ok]").waitFor({ state: "attached" });
    await session.control("alert", { title: "Axe toast", detail: "svchost.exe → 1.1.1.1:53", processName: "svchost.exe", category: "connection", severity: "info" });
    await page.locator(".pelvorn-toast-card", { hasText: "Axe toast" }).first().waitFor();
    // Cards fade in and out; the contrast a user reads is the one once they have settled.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"), null, { timeout: 15_000 });
    assert.deepEqual(await seriousViolations(page), []);
    assert.deepEqual(errors, []);
  });

  test("every widget window", async () => {
    const { page: main } = await session.openMain("/widgets");
    await waitForData(main, ".widget-card");
    const kinds = await main.locator(".widget-card").evaluateAll((cards) => cards.map((c) => c.dataset.kind));
    await main.close();
    const found = [];
    for (const kind of kinds) {
      const { page, errors } = await session.open(`widget-${kind}`, "/", { viewport: { width: 380, height: 300 } });
      await page.locator(`.pelvorn-widget-card[data-kind=${kind}]`).waitFor();
      for (const v of await seriousViolations(page)) found.push(`${kind}: ${v}`);
      assert.deepEqual(errors, [], kind);
      await page.close();
    }
    assert.deepEqual(found, []);
  });
});
