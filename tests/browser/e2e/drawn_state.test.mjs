// What the main window draws follows its state: switches, whole cells,
// tables that scroll where the user is, tones, nothing that moves or blinks
// when a poll answers, failures that say why, timers that stop while the
// window is hidden. Run by CTest through pelvorn-browser-harness.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { answerCommand, colourOf, gate, Session, setHidden, SIZES, waitForData } from "./harness.mjs";

const session = new Session();
before(() => session.start());
after(() => session.stop());
afterEach(() => session.closePages());

// Picks an option of a segmented control (a radio group; read as a button
// group too, so these tests say what they check on any front end).
const choose = async (page, group, label) => {
  const options = `.page-area .segmented[aria-label=${group}] button`;
  await page.locator(options, { hasText: label }).click();
  await page.locator(`${options}:is([aria-checked=true], [aria-pressed=true])`, { hasText: label }).waitFor();
};

// Boxes inside `root` whose content is wider than they show, unless they end
// their text in an ellipsis by design.
const cutBoxes = (locator) =>
  locator.evaluate((root) =>
    [root, ...root.querySelectorAll("*")]
      .filter((e) => {
        const style = getComputedStyle(e);
        if (style.display === "inline" || e.scrollWidth <= e.clientWidth + 1) return false;
        return !(style.textOverflow === "ellipsis" && style.overflowX !== "visible" && style.whiteSpace === "nowrap");
      })
      .map((e) => `${e.className || e.tagName}: "${e.textContent.trim().slice(0, 60)}" needs ${e.scrollWidth} px, has ${e.clientWidth}`),
  );

describe("drawn as the state says", () => {
  test("Widgets: a toggle draws its switch on, keeps the focus on it and moves no card", async () => {
    const { page, errors } = await session.openMain("/widgets");
    await waitForData(page, ".widget-card");
    const card = page.locator(".widget-card").filter({ has: page.locator("button[role=switch][aria-checked=false]") }).first();
    const kind = await card.getAttribute("data-kind");
    const knob = (on) =>
      page
        .locator(`.widget-card[data-kind=${kind}] button[role=switch]`)
        .evaluate(async (b, on) => {
          // The knob slides; read where it comes to rest, not a frame of the slide.
          await Promise.all(document.getAnimations().filter((a) => a.effect?.target === b).map((a) => a.finished));
          return { checked: b.getAttribute("aria-checked") === String(on), left: getComputedStyle(b, "::after").left };
        }, on);
    const gridTop = () => page.locator(".widgets-grid").evaluate((g) => g.getBoundingClientRect().top);
    assert.equal((await knob(false)).left, "2px");
    const before = await gridTop();
    const toggle = page.locator(`.widget-card[data-kind=${kind}] button[role=switch]`);
    await toggle.focus();
    await page.keyboard.press("Space");
    await page.locator(`.widget-card[data-kind=${kind}] button[role=switch][aria-checked=true][aria-busy=false]`).waitFor();
    await page.locator("[data-testid=widgets-notice], [data-testid=widgets-error]").first().waitFor();
    const on = await knob(true);
    assert.ok(on.checked);
    assert.equal(on.left, "18px", "the knob of a switch that is on sits on the right");
    assert.equal(await gridTop(), before, "the answer moves no card");
    assert.equal(await page.evaluate(() => document.activeElement?.closest(".widget-card")?.dataset.kind ?? null), kind);
    await page.screenshot({ path: session.shot("widgets-switched-on") });
    // Back off, as the harness found it.
    await page.keyboard.press("Space");
    await page.locator(`.widget-card[data-kind=${kind}] button[role=switch][aria-checked=false][aria-busy=false]`).waitFor();
    assert.deepEqual(errors, []);
  });

  for (const size of SIZES) {
    test(`History at ${size.name} size: every "↓ / ↑" with real byte counts is whole`, async () => {
      const { page, errors } = await session.openMain("/connections", { viewport: size.viewport });
      await page.locator(".page-area .toolbar").waitFor();
      await choose(page, "Mode", "History");
      await choose(page, "Range", "All");
      await waitForData(page, "table.data.history tbody tr.row");
      const cut = await page.locator("table.data.history tbody").evaluate((body) =>
        [...body.querySelectorAll("td[data-col=bytes]")]
          .filter((td) => td.textContent.trim() !== "0 B / 0 B")
          .filter((td) => {
            const box = td.getBoundingClientRect();
            const spill = [...td.querySelectorAll("span")].some((s) => s.getBoundingClientRect().right > box.right - 1);
            return td.scrollWidth > td.clientWidth + 1 || spill;
          })
          .map((td) => `${td.closest("tr").dataset.id}: "${td.textContent.trim()}"`),
      );
      assert.deepEqual(cut, []);
      assert.deepEqual(errors, []);
    });

    // The table's own box fits the viewport once it is scrolled into view, so
    // its sideways scrollbar is in view; scrolled to the right end, the last
    // column is inside the box and the viewport.
    for (const table of [
      { name: "Connections", view: null, last: "Risk" },
      { name: "History", view: "History", last: "Risk" },
      { name: "Threats", view: "All", last: "Firewall", route: "/threats" },
    ]) {
      test(`${table.name} at ${size.name} size scrolls sideways where the user is and reaches ${table.last}`, async () => {
        const { page, errors } = await session.openMain(table.route ?? "/connections", { viewport: size.viewport });
        await page.locator(".page-area .toolbar").first().waitFor();
        if (table.view === "History") await choose(page, "Mode", "History");
        if (table.view === "All") {
          await page.locator(".filter-buttons button", { hasText: "All" }).click();
          await page.locator(".filter-buttons button[aria-pressed=true]", { hasText: "All" }).waitFor();
        }
        await waitForData(page, "table.data tbody tr.row");
        const wrap = page.locator(".page-area .table-wrap");
        const placed = await wrap.evaluate((w, last) => {
          w.scrollIntoView({ block: "nearest" });
          w.scrollLeft = w.scrollWidth;
          const box = w.getBoundingClientRect();
          const head = [...w.querySelectorAll("thead th")].find((th) => th.textContent.trim() === last);
          const h = head.getBoundingClientRect();
          return {
            box: { top: Math.round(box.top), bottom: Math.round(box.bottom), height: innerHeight },
            head: { left: Math.round(h.left), right: Math.round(h.right), boxLeft: Math.round(box.left), boxRight: Math.round(box.right), width: innerWidth },
          };
        }, table.last);
        assert.ok(placed.box.top >= 0 && placed.box.bottom <= placed.box.height, `the table's box is inside the viewport: ${JSON.stringify(placed.box)}`);
        const h = placed.head;
        assert.ok(h.left >= h.boxLeft && h.right <= h.boxRight + 1 && h.right <= h.width, `${table.last} is in view: ${JSON.stringify(h)}`);
        await page.screenshot({ path: session.shot(`${table.name.toLowerCase()}-scrolled-${size.name}`) });
        assert.deepEqual(errors, []);
      });
    }

    test(`the Connections search at ${size.name} size shows its whole placeholder`, async () => {
      const { page, errors } = await session.openMain("/connections", { viewport: size.viewport });
      const input = page.locator(".page-area input[type=search]");
      await input.waitFor();
      const fit = await input.evaluate((e) => {
        const style = getComputedStyle(e);
        const context = document.createElement("canvas").getContext("2d");
        context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const room = e.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return { text: Math.ceil(context.measureText(e.placeholder).width), room };
      });
      assert.ok(fit.text <= fit.room, `the placeholder needs ${fit.text} px, the box has ${fit.room}`);
      assert.deepEqual(errors, []);
    });
  }

  test("About: a failed update check is drawn in the danger tone", async () => {
    const { page, errors } = await session.openMain("/about");
    await page.locator("button", { hasText: "Check for updates" }).click();
    const error = page.locator("[data-testid=about-error]");
    await error.waitFor();
    assert.equal(await error.evaluate((e) => getComputedStyle(e).color), await colourOf(page, "var(--danger)"));
    assert.deepEqual(errors, []);
  });

  test("a toast with a long process name ends what it cannot show in an ellipsis", async () => {
    const { page, errors } = await session.open("notifications", "/", { viewport: { width: 328, height: 580 } });
    await page.locator("html[data-ready=ok]").waitFor({ state: "attached" });
    const name = "MicrosoftEdgeWebView2RuntimeBackgroundUpdateServiceHostProcessWithALongName.exe";
    await session.control("alert", {
      title: `New connection from ${name}`,
      detail: `${name} → 20.189.173.14:443`,
      processName: name,
      category: "connection",
      severity: "info",
    });
    const card = page.locator(".pelvorn-toast-card", { hasText: "MicrosoftEdgeWebView2" }).first();
    await card.waitFor();
    assert.deepEqual(await cutBoxes(card), []);
    await page.screenshot({ path: session.shot("overlay-long-name") });
    assert.deepEqual(errors, []);
  });

  test("the protection pill claims protection only when the policy is synced; the status names this system", async () => {
    const { page, errors } = await session.openMain("/");
    const status = await page.evaluate(() => window.__PELVORN__.invoke("get_firewall_status"));
    const pill = page.locator("[data-testid=protection][data-state]");
    await pill.waitFor();
    const success = await colourOf(page, "var(--success)");
    const dot = await pill.locator(".dot").evaluate((d) => getComputedStyle(d).backgroundColor);
    if (status.syncState === "synced") {
      assert.equal(await pill.innerText(), "Protected");
    } else {
      assert.notEqual((await pill.innerText()).trim(), "Protected", `the policy is ${status.syncState}`);
      assert.notEqual(dot, success, "the dot is not in the success tone");
    }
    const system = { linux: "linux", win32: "windows" }[process.platform];
    // The status lines replace "not checked" once the core answers.
    await page.waitForFunction(
      (line) => new RegExp(line, "m").test(document.querySelector("[data-testid=core-status]")?.innerText ?? ""),
      `^platform: ${system}$`,
      { timeout: 30_000 },
    );
    const core = page.locator("section.card", { hasText: "Core status" });
    assert.doesNotMatch(await core.innerText(), system === "linux" ? /Windows/ : /Linux/);
    // The WAN figure's hint names the service by its host.
    assert.match(await page.locator("[data-figure='WAN IP'] .figure-hint").innerText(), /[a-z0-9-]+\.[a-z]{2,}/);
    assert.deepEqual(errors, []);
  });
});

describe("nothing moves or blinks", () => {
  for (const size of SIZES) {
    test(`Connections at ${size.name} size: the poll that changes the source moves neither the toolbar nor the table`, async () => {
      const { page, errors } = await session.openMain("/connections", { viewport: size.viewport, fakeClock: true });
      await waitForData(page, "table.data tbody tr.row");
      const badge = page.locator("[data-testid=source-badge]");
      await badge.filter({ hasText: /^live$/i }).waitFor();
      const where = () =>
        page.evaluate(() => ({
          toolbar: document.querySelector(".page-area .toolbar").getBoundingClientRect().height,
          table: document.querySelector(".page-area .table-wrap").getBoundingClientRect().top,
        }));
      const before = await where();
      await page.clock.runFor(12_000);
      await badge.filter({ hasText: /^sqlite$/i }).waitFor();
      assert.deepEqual(await where(), before);
      await page.locator(".page-area button", { hasText: "Refresh" }).click();
      await badge.filter({ hasText: /^live$/i }).waitFor();
      assert.deepEqual(await where(), before);
      assert.deepEqual(errors, []);
    });
  }

  // An empty answer, then a reload whose answer is held: the empty text stays
  // on the page all the while.
  for (const view of [
    { route: "/threats", command: "list_threat_assessments", empty: "No connections match this filter." },
    { route: "/dns", command: "list_dns_by_process", empty: "No DNS activity yet." },
    { route: "/world-map", command: "get_geo_summary", empty: "No geo data yet." },
  ]) {
    test(`${view.route}: a reload keeps the empty text until its answer comes`, async () => {
      const page = await session.context.newPage();
      (session.pages ??= []).push(page);
      let held = null;
      await answerCommand(page, view.command, [], { hold: () => held?.promise });
      const url = new URL("index.html", session.server.url);
      url.search = new URLSearchParams({ label: "main", token: session.server.token }).toString();
      url.hash = view.route;
      await page.goto(url.href);
      const text = page.locator(".page-area", { hasText: view.empty });
      await text.waitFor();
      held = gate();
      const asked = page.waitForRequest(`**/invoke/${view.command}`);
      await page.locator(".page-area button", { hasText: "Refresh" }).first().click();
      await asked;
      // Two frames after the request went out, the page has drawn the reload.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await text.count(), 1, "the empty text is still shown");
      held.open();
      if (view.route === "/world-map") {
        await page.locator("[data-testid=ranked-empty]").waitFor();
      }
    });
  }

  test("Traffic: pausing on a moment keeps that moment", async () => {
    const page = await session.context.newPage();
    (session.pages ??= []).push(page);
    // Each answer is the window one sample (3 s) later than the one before.
    let calls = 0;
    const start = Date.now() - 300_000;
    await answerCommand(page, "list_traffic_samples", () => {
      calls += 1;
      return Array.from({ length: 100 }, (_, i) => ({
        timestamp: start + (i + calls) * 3_000,
        downloadBps: 1000 + ((i + calls) % 7) * 100,
        uploadBps: 500,
      }));
    });
    await page.clock.install();
    const url = new URL("index.html", session.server.url);
    url.search = new URLSearchParams({ label: "main", token: session.server.token }).toString();
    url.hash = "/traffic";
    await page.goto(url.href);
    const plot = page.locator("svg.traffic-plot");
    await plot.waitFor();
    await page.waitForFunction(() => document.querySelector(".traffic-plot path")?.getAttribute("d"));
    const box = await plot.boundingBox();
    // The page's clock stands still from here: only the pause can ask for
    // samples. The clock belongs to the whole browser context, so it runs on
    // again for the later tests.
    await page.clock.pauseAt(Date.now() + 1000);
    try {
      const asked = calls;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      const hint = page.locator("[data-testid=chart-hint]");
      await hint.filter({ hasText: /^Paused at/ }).waitFor();
      const paused = await hint.innerText();
      await page.clock.runFor(12_000);
      // A round trip after the pause: whatever the pause asked for has come back by then.
      await page.evaluate(() => window.__PELVORN__.invoke("get_app_version"));
      await page.clock.runFor(100); // the stopped clock's frames: the page draws what came
      assert.equal(calls, asked, "no samples are asked for while paused");
      assert.equal(await hint.innerText(), paused);
    } finally {
      await page.clock.resume();
    }
  });
});

describe("failures say why", () => {
  const NO_DEV = "autostart cannot use a development build; install a release bundle first";

  test("Settings: a failed autostart says why; notifications that did turn on say so beside the failure", async () => {
    const { page, errors } = await session.openMain("/");
    await answerCommand(page, "get_autostart_enabled", false);
    await answerCommand(page, "get_notifications_enabled", false);
    await answerCommand(page, "set_notifications_enabled", true);
    await answerCommand(page, "set_autostart_enabled", NO_DEV, { status: 500 });
    await page.locator("nav.sidebar a", { hasText: "Settings" }).click();
    const strip = page.locator("[data-feedback]");

    const section = (heading) => page.locator("section.card").filter({ has: page.locator("h2", { hasText: heading }) });
    await section(/^\s*Start with/).locator("button", { hasText: "Disabled" }).click();
    await strip.waitFor();
    assert.equal(await strip.innerText(), `Autostart update failed: ${NO_DEV}`);
    assert.equal(await strip.getAttribute("data-feedback"), "danger");

    await section("Desktop notifications").locator("button", { hasText: "Disabled" }).click();
    await strip.filter({ hasText: "Desktop notifications enabled" }).waitFor();
    const text = await strip.innerText();
    assert.ok(text.includes(NO_DEV), text);
    assert.notEqual(await strip.getAttribute("data-feedback"), "danger", "what did change is no failure");
    assert.equal(await strip.evaluate((e) => getComputedStyle(e).color), await colourOf(page, "var(--warning)"));
    await page.screenshot({ path: session.shot("settings-partial-failure") });
    assert.deepEqual(errors, []);
  });

  const update = {
    currentVersion: "0.1.2",
    latestVersion: "0.2.0",
    updateAvailable: true,
    checkOk: true,
    notes: "Faster start",
  };
  for (const c of [
    { name: "no sha256", answer: { downloadUrl: "https://updates.pelvorn.app/Pelvorn-0.2.0.exe", sha256: null }, reason: /sha256/ },
    { name: "another host", answer: { downloadUrl: "https://mirror.example.com/Pelvorn-0.2.0.exe", sha256: "ab".repeat(32) }, reason: /mirror\.example\.com/ },
  ]) {
    for (const forced of [true, false]) {
      test(`${forced ? "the forced-update card" : "About"}: an update with ${c.name} shows why it cannot be installed in place of Install`, async () => {
        const page = await session.context.newPage();
        (session.pages ??= []).push(page);
        await answerCommand(page, "check_for_update", { ...update, ...c.answer, forceUpdate: forced });
        await answerCommand(page, "set_update_gate_active", null);
        const url = new URL("index.html", session.server.url);
        url.search = new URLSearchParams({ label: "main", token: session.server.token }).toString();
        url.hash = forced ? "/" : "/about";
        await page.goto(url.href);
        if (!forced) await page.locator("button", { hasText: "Check for updates" }).click();
        const refusal = page.locator(forced ? "[data-testid=update-refusal]" : "[data-testid=about-refusal]");
        await refusal.waitFor();
        assert.match(await refusal.innerText(), c.reason);
        assert.equal(await page.locator("button", { hasText: /install/i }).count(), 0);
        await page.screenshot({ path: session.shot(`update-refused-${forced ? "forced" : "about"}-${c.name.replace(/ /g, "-")}`) });
      });
    }
  }

  test("the forced-update card shows why an install failed", async () => {
    const page = await session.context.newPage();
    (session.pages ??= []).push(page);
    const answer = { ...update, forceUpdate: true, downloadUrl: "https://updates.pelvorn.app/Pelvorn-0.2.0.exe", sha256: "ab".repeat(32) };
    await answerCommand(page, "check_for_update", answer);
    await answerCommand(page, "set_update_gate_active", null);
    await answerCommand(page, "start_app_update", "download failed: connection refused", { status: 500 });
    const url = new URL("index.html", session.server.url);
    url.search = new URLSearchParams({ label: "main", token: session.server.token }).toString();
    await page.goto(url.href);
    await page.locator("button", { hasText: "Download & install update" }).click();
    const error = page.locator("[data-testid=update-error]");
    await error.waitFor();
    assert.equal(await error.innerText(), "Update failed: download failed: connection refused");
  });
});

describe("a hidden window costs nothing", () => {
  for (const route of ["/", "/connections", "/traffic", "/threats", "/dns", "/alerts"]) {
    test(`${route}: no command while hidden, one fresh load when shown`, async () => {
      const { page, errors } = await session.openMain(route, { fakeClock: true });
      await waitForData(page);
      const asked = [];
      page.on("request", (r) => {
        const m = /\/invoke\/([^/?]+)/.exec(r.url());
        if (m) asked.push(m[1]);
      });
      // A round trip of its own: the requests the page made before it have been seen by then.
      const SENTINEL = "get_app_version";
      const roundTrip = async () => {
        await page.evaluate((c) => window.__PELVORN__.invoke(c), SENTINEL);
        const seen = asked.splice(0).filter((c) => c !== SENTINEL);
        return seen;
      };
      await setHidden(page, true);
      await roundTrip();
      await page.clock.runFor(65_000);
      assert.deepEqual(await roundTrip(), [], "nothing is asked while hidden");
      await setHidden(page, false);
      const shown = await roundTrip();
      assert.ok(shown.length > 0, "showing the window loads again");
      assert.equal(new Set(shown).size, shown.length, `one load of each: ${shown.join(", ")}`);
      assert.deepEqual(errors, []);
    });
  }
});
