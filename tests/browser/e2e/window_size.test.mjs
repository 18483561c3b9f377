// What a user sees in the main window at its own size and at its minimum:
// readable table cells, detail panels, feedback in view after an action,
// keyboard use, alert texts shown as text, the toast overlay and two widget
// views. Run by CTest through pelvorn-browser-harness (see harness.mjs).

import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { Session, SIZES, waitForData } from "./harness.mjs";

const session = new Session();
before(() => session.start());
after(() => session.stop());
afterEach(() => session.closePages());

// The table pages and the columns that must show their content whole. A
// column that may end in an ellipsis by design says so; the others must fit.
// `view` picks the table's view first: the history holds the fixture's rows
// (the live list is what the machine's own sockets are by then), every risk
// level among them; the threat list shows every level only on "All".
const pick = (label) => async (page) => {
  await page.locator(".page-area button", { hasText: label }).first().click();
  await page.locator(".page-area button:is([aria-pressed=true], [aria-checked=true])", { hasText: label }).first().waitFor();
};
const TABLES = [
  {
    route: "/connections",
    shot: "connections",
    columns: { Time: "fit", Process: "ellipsis", Port: "fit", Dir: "fit", "↓ / ↑": "fit", Risk: "fit" },
  },
  {
    route: "/connections",
    shot: "connections-history",
    view: pick("History"),
    columns: { First: "fit", Last: "fit", Process: "ellipsis", Port: "fit", Dir: "fit", "↓ / ↑": "fit", Risk: "fit" },
  },
  { route: "/applications", shot: "applications", columns: { Application: "ellipsis", Status: "fit", Risk: "fit" } },
  { route: "/threats", shot: "threats", view: pick("All"), columns: { Risk: "fit", Process: "ellipsis", Remote: "ellipsis" } },
];
const FIRST_ROWS = 6;

// The cells of the named columns in the first rows whose content is cut. An
// element is cut when its content is wider than its box, unless it ends in
// an ellipsis by design (text-overflow: ellipsis on text and inline elements
// only) and its column allows that.
function clippedCells(page, columns, rows) {
  return page.evaluate(
    ({ columns, rows }) => {
      const table = document.querySelector(".page-area table.data");
      const heads = [...table.querySelectorAll("thead th")].map((th) => th.textContent.trim());
      const cut = [];
      const ellipsisByDesign = (e) => {
        const style = getComputedStyle(e);
        return (
          style.textOverflow === "ellipsis" &&
          style.overflowX !== "visible" &&
          [...e.querySelectorAll("*")].every((d) => getComputedStyle(d).display === "inline")
        );
      };
      for (const [name, rule] of Object.entries(columns)) {
        const index = heads.indexOf(name);
        if (index < 0) {
          cut.push(`no column ${name} in ${heads.join(", ")}`);
          continue;
        }
        for (const row of [...table.querySelectorAll("tbody tr.row")].slice(0, rows)) {
          const cell = row.children[index];
          for (const e of [cell, ...cell.querySelectorAll("*")]) {
            if (getComputedStyle(e).display === "inline") continue;
            if (e.scrollWidth <= e.clientWidth + 1) continue;
            if (rule === "ellipsis" && ellipsisByDesign(e)) continue;
            cut.push(`${name} of ${row.dataset.id}: "${cell.textContent.trim()}" needs ${e.scrollWidth} px, has ${e.clientWidth}`);
            break;
          }
        }
      }
      return cut;
    },
    { columns, rows },
  );
}

const insideViewport = (page, locator) =>
  locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
  });

for (const size of SIZES) {
  describe(`at ${size.viewport.width} x ${size.viewport.height}`, () => {
    for (const table of TABLES) {
      test(`${table.shot}: the key cells of the first rows are whole, a row opens its panel`, async () => {
        const { page, errors } = await session.openMain(table.route, { viewport: size.viewport });
        await page.locator(".page-area .toolbar").first().waitFor();
        await table.view?.(page);
        await waitForData(page, "table.data tbody tr.row");
        assert.deepEqual(await clippedCells(page, table.columns, FIRST_ROWS), []);
        await page.screenshot({ path: session.shot(`${table.shot}-${size.name}`) });

        await page.locator("table.data tbody tr.row").first().click();
        const panel = page.locator("[data-testid=detail-panel] [role=dialog]");
        await panel.waitFor();
        if (table.route === "/applications") {
          const bar = panel.locator(".usage-track");
          const box = await bar.boundingBox();
          assert.ok(box && box.height > 0, `the panel's usage bar has a height (${JSON.stringify(box)})`);
        }
        await page.screenshot({ path: session.shot(`${table.shot}-panel-${size.name}`) });
        assert.deepEqual(errors, []);
        await page.close();
      });
    }

    test("DNS: long process names stay inside their group with the live tag beside them", async () => {
      const { page, errors } = await session.openMain("/dns", { viewport: size.viewport });
      await waitForData(page, ".dns-group");
      // A group spills when any box in it holds wider content than it shows,
      // unless that box ends its text in an ellipsis.
      const spill = await page.evaluate(() =>
        [...document.querySelectorAll(".dns-group")]
          .filter((g) =>
            [g, ...g.querySelectorAll("*")].some((e) => {
              const style = getComputedStyle(e);
              if (style.display === "inline" || e.scrollWidth <= e.clientWidth + 1) return false;
              return !(style.textOverflow === "ellipsis" && style.overflowX !== "visible");
            }),
          )
          .map((g) => g.dataset.process),
      );
      assert.deepEqual(spill, []);
      await page.screenshot({ path: session.shot(`dns-${size.name}`) });
      assert.deepEqual(errors, []);
      await page.close();
    });

    test("Firewall: the answer to Allow in the rules list is in view, a failure never in the success tone", async () => {
      const { page, errors } = await session.openMain("/firewall", { viewport: size.viewport });
      // A rule to act on, stored without asking for elevation.
      await page.evaluate(() =>
        window.__PELVORN__.invoke("set_app_firewall_rule", {
          processName: "OneDriveStandaloneUpdater.exe",
          executablePath: null,
          inbound: "block",
          outbound: "block",
          elevateIfNeeded: false,
        }),
      );
      await page.locator("nav.sidebar a", { hasText: "Dashboard" }).click();
      await page.locator("nav.sidebar a", { hasText: "Firewall" }).click();
      const item = page.locator(".fw-item[data-rule]", { hasText: "OneDriveStandaloneUpdater.exe" });
      await item.waitFor();
      await item.locator("button", { hasText: "Allow" }).click();
      const strip = page.locator("[data-feedback]");
      await strip.waitFor();
      assert.ok(await insideViewport(page, strip), "the feedback strip is inside the viewport");
      const [text, tone] = [await strip.innerText(), await strip.getAttribute("data-feedback")];
      if (/not blocked|not on windows|failed|waiting/i.test(text)) assert.notEqual(tone, "success", text);
      await page.screenshot({ path: session.shot(`firewall-feedback-${size.name}`) });
      assert.deepEqual(errors, []);
      await page.close();
    });
  });
}

describe("keyboard", () => {
  test("Connections by keyboard: Tab to a row, Enter opens the panel, Escape closes it and the row has the focus", async () => {
    const { page, errors } = await session.openMain("/connections");
    await waitForData(page, "table.data tbody tr.row");
    const onRow = () => page.evaluate(() => document.activeElement?.matches("table.data tbody tr.row") ?? false);
    for (let presses = 0; !(await onRow()); presses++) {
      assert.ok(presses < 80, "Tab reaches a row of the table");
      await page.keyboard.press("Tab");
    }
    const id = await page.evaluate(() => document.activeElement.dataset.id);
    await page.keyboard.press("Enter");
    const panel = page.locator("[data-testid=detail-panel] [role=dialog]");
    await panel.waitFor();
    assert.ok(await panel.evaluate((e) => e.contains(document.activeElement)), "the panel has the focus");
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.dataset?.id ?? null), id);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the widget switches report their state as switches do", async () => {
    const { page, errors } = await session.openMain("/widgets");
    await waitForData(page, ".widget-card");
    const states = await page.locator("button[role=switch]").evaluateAll((all) => all.map((b) => b.getAttribute("aria-checked")));
    assert.ok(states.length > 0);
    assert.deepEqual(states.filter((s) => s !== "true" && s !== "false"), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("page details", () => {
  test("Dashboard without a running sampler says it waits for it", async () => {
    const { page, errors } = await session.openMain("/");
    const hint = page.locator("[data-figure=Download] .figure-hint");
    await hint.filter({ hasText: /\S/ }).waitFor();
    assert.equal(await hint.innerText(), "Waiting for traffic sampler");
    await page.close();
    assert.deepEqual(errors, []);
  });

  test("Settings shows Open Widgets as the accent button; the Traffic download legend has its tone", async () => {
    const { page, errors } = await session.openMain("/settings");
    const colour = (locator, property) => locator.evaluate((e, p) => getComputedStyle(e)[p], property);
    const accent = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--accent)";
      document.body.append(probe);
      const value = getComputedStyle(probe).color;
      probe.remove();
      return value;
    });
    const open = page.locator("a", { hasText: "Open Widgets" });
    assert.equal(await colour(open, "backgroundColor"), accent);
    assert.equal(await colour(open, "textDecorationLine"), "none");

    await page.locator("nav.sidebar a", { hasText: "Traffic" }).click();
    const down = page.locator("[data-testid=chart-down]");
    const [legend, dot] = [await colour(down, "color"), await colour(down.locator("i"), "backgroundColor")];
    assert.equal(legend, dot, "the legend text has the series' colour");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("alerts and toasts", () => {
  const MARKUP_TITLE = `<img src=x onerror="window.__injected=1"><b>Bold</b> title`;
  const MARKUP_PROCESS = `<i>tool</i><script>window.__injected=2</script>.exe`;

  test("an alert's title and process name holding markup show as text and add no element", async () => {
    const { page, errors } = await session.openMain("/alerts");
    await waitForData(page, ".alert-line");
    await session.control("alert", {
      title: MARKUP_TITLE,
      processName: MARKUP_PROCESS,
      detail: "<u>detail</u>",
      category: "security",
      severity: "warning",
    });
    const line = page.locator(".alert-line", { hasText: "Bold</b> title" });
    await line.waitFor();
    assert.equal(await line.locator(".alert-title").evaluate((e) => e.firstChild.textContent), MARKUP_TITLE);
    assert.equal(await line.locator("[data-testid=alert-target]").innerText(), MARKUP_PROCESS);
    assert.equal(await line.locator("img, b, i, u, script").count(), 0);
    assert.equal(await page.evaluate(() => window.__injected ?? null), null);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the overlay shows a toast; Allow and Block show when the card has the focus", async () => {
    const overlay = await session.open("notifications", "/", { viewport: { width: 328, height: 580 } });
    const { page, errors } = overlay;
    await page.locator("html[data-ready=ok]").waitFor({ state: "attached" });
    await session.control("alert", {
      title: "New connection",
      detail: `<b>svchost.exe</b> → 20.189.173.14:443`,
      processName: "svchost.exe",
      category: "connection",
      severity: "info",
    });
    const card = page.locator(".pelvorn-toast-card", { hasText: "svchost.exe" }).first();
    await card.waitFor();
    assert.equal(await card.locator("b").count(), 0, "the detail is text");
    assert.equal(await card.locator(".pelvorn-toast-allow").count(), 0, "no actions before hover or focus");
    await card.locator(".pelvorn-toast-title").focus();
    await card.locator(".pelvorn-toast-allow").waitFor();
    await card.locator(".pelvorn-toast-block").waitFor();
    await page.screenshot({ path: session.shot("overlay-toast") });
    assert.deepEqual(errors, []);
    await page.close();
  });

  for (const { kind, width, height } of [
    { kind: "traffic", width: 364, height: 238 },
    { kind: "security", width: 346, height: 268 },
  ]) {
    test(`the ${kind} widget view shows its card`, async () => {
      const { page, errors } = await session.open(`widget-${kind}`, "/", { viewport: { width, height } });
      await page.locator(`.pelvorn-widget-card[data-kind=${kind}]`).waitFor();
      await page.waitForFunction(() => !/Loading/.test(document.body.innerText));
      await page.screenshot({ path: session.shot(`widget-${kind}`) });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
