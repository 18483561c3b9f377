// Nothing overlaps and nothing the user needs is cut: answers lie on an
// opaque ground and never move what the pointer is on, failures show under a
// badge that names what is shown, long names are cut where they may be and
// never push their neighbours out, titles keep their word, and the system is
// named as it writes itself. Run by CTest through pelvorn-browser-harness, at
// the main window's size and at its minimum.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { answerCommand, ROUTES, Session, SIZES, waitForData } from "./harness.mjs";

const session = new Session();
before(() => session.start());
after(() => session.stop());
afterEach(() => session.closePages());

// WebKitGTK has no scroll anchoring: a page laid out as it lays it out.
const WITHOUT_SCROLL_ANCHORING = ".page-area, .page-area * { overflow-anchor: none !important; }";

const rectOf = (locator) =>
  locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  });

/** The alpha of an element's computed background colour (1 when opaque). */
const backgroundAlpha = (locator) =>
  locator.evaluate((e) => {
    const probe = document.createElement("canvas").getContext("2d");
    probe.fillStyle = getComputedStyle(e).backgroundColor;
    probe.fillRect(0, 0, 1, 1);
    return probe.getImageData(0, 0, 1, 1).data[3] / 255;
  });

/**
 * Where the characters of `text` inside `root` are drawn, and whether each
 * lies inside every box that clips it (so text cut by an ellipsis, a line
 * clamp or an overflow counts as not shown).
 */
const shownText = (root, text) =>
  root.evaluate((box, wanted) => {
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    let whole = "";
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      nodes.push({ node: n, from: whole.length });
      whole += n.data;
    }
    const at = whole.indexOf(wanted);
    if (at < 0) return { found: false, hidden: [] };
    const hidden = [];
    for (let i = at; i < at + wanted.length; i++) {
      const { node, from } = nodes.findLast((x) => x.from <= i);
      if (/\s/.test(node.data[i - from])) continue;
      const range = document.createRange();
      range.setStart(node, i - from);
      range.setEnd(node, i - from + 1);
      const r = range.getBoundingClientRect();
      let shown = r.width > 0;
      for (let e = node.parentElement; e && shown; e = e.parentElement) {
        const s = getComputedStyle(e);
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const c = e.getBoundingClientRect();
        shown = r.left >= c.left - 0.5 && r.right <= c.right + 0.5 && r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5;
      }
      // Text that ends in an ellipsis hides its last characters behind it.
      if (shown) {
        const e = node.parentElement;
        if (getComputedStyle(e).textOverflow === "ellipsis" && e.scrollWidth > e.clientWidth + 1) {
          shown = r.right <= e.getBoundingClientRect().right - 12;
        }
      }
      if (!shown) hidden.push(`${node.data[i - from]}@${Math.round(r.left)},${Math.round(r.top)}`);
    }
    return { found: true, hidden };
  }, text);

describe("answers to an action", () => {
  // The card by its heading, the button in it, and an answer to give in place of the harness's.
  const ACTIONS = [
    { route: "/settings", heading: "Start with", button: "", command: "set_autostart_enabled", answer: true },
    { route: "/firewall", heading: "Mode & profile", button: "Save policy" },
  ];
  for (const size of SIZES) {
    for (const action of ACTIONS) {
      test(`${action.route} at ${size.name} size: the answer moves nothing under the pointer and lies on an opaque ground`, async () => {
        const { page, errors } = await session.openMain(action.route, { viewport: size.viewport });
        await waitForData(page);
        await page.addStyleTag({ content: WITHOUT_SCROLL_ANCHORING });
        if (action.command) await answerCommand(page, action.command, action.answer);
        // The page's own state stays as it was, so only the answer could move anything.
        if (action.route === "/firewall") {
          await answerCommand(page, "get_firewall_status", await page.evaluate(() => window.__PELVORN__.invoke("get_firewall_status")));
        }
        const card = page.locator(".page-area section.card").filter({ has: page.locator("h2", { hasText: action.heading }) });
        const button = card.locator("button", { hasText: action.button }).first();
        await button.waitFor();
        // Scrolled to its foot, so the strip has page text under it.
        await page.locator(".page-area").evaluate((a) => (a.scrollTop = a.scrollHeight));
        await button.scrollIntoViewIfNeeded();
        const before = await rectOf(button);
        await button.click();
        const strip = page.locator("[data-feedback]");
        await strip.waitFor();
        await page.waitForFunction(() => !document.querySelector(".page-area [aria-busy=true]"));
        const now = await rectOf(button);
        // Its label changes; where it starts does not.
        assert.deepEqual({ left: now.left, top: now.top }, { left: before.left, top: before.top }, "the button stays where the pointer is");
        assert.equal(await backgroundAlpha(strip), 1, `the ${await strip.getAttribute("data-feedback")} strip is opaque`);
        const onTop = await strip.evaluate((s) => {
          const r = s.getBoundingClientRect();
          return s.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
        });
        assert.ok(onTop, "the strip is drawn over the page text under it");
        await page.screenshot({ path: session.shot(`answer-${action.route.slice(1)}-${size.name}`) });
        assert.deepEqual(errors, []);
      });
    }
  }
});

describe("the Connections toolbar", () => {
  // The toolbar's controls, where each is drawn, and which boxes in them
  // hold more than they show.
  const drawnControls = (page) =>
    page.locator(".page-area .toolbar").evaluate((bar) => {
      const box = (e) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      };
      const name = (e) => e.getAttribute("aria-label") ?? (e.textContent.trim() || e.className);
      const controls = [...bar.children].filter((e) => !e.classList.contains("spacer")).map((e) => ({ name: name(e), ...box(e) }));
      const cut = [...bar.querySelectorAll("*")]
        .filter((e) => getComputedStyle(e).display !== "inline" && e.scrollWidth > e.clientWidth + 1 && e.tagName !== "INPUT")
        .map((e) => `${name(e)} needs ${e.scrollWidth} px, has ${e.clientWidth}`);
      // The placeholder is drawn in the box the typed text takes, beside the clear button.
      const input = bar.querySelector("input[type=search]");
      input.value = input.placeholder;
      const placeholder = { needs: input.scrollWidth, has: input.clientWidth };
      input.value = "";
      return { bar: box(bar), controls, cut, placeholder };
    });

  for (const size of SIZES) {
    for (const mode of ["Live", "History"]) {
      const oneLine = size.name === "window";
      test(`${mode} at ${size.name} size: the switches ${oneLine ? "keep one line" : "wrap"}, the placeholder is whole, nothing overlaps`, async () => {
        const { page, errors } = await session.openMain("/connections", { viewport: size.viewport });
        await waitForData(page, "table.data tbody tr.row");
        await page.locator(".segmented[aria-label=Mode] button", { hasText: mode }).click();
        if (mode === "History") await page.locator(".page-area .segmented[aria-label=Range]").waitFor();
        await waitForData(page, "table.data tbody tr.row");
        const { bar, controls, cut, placeholder } = await drawnControls(page);
        assert.ok(placeholder.needs <= placeholder.has, `the placeholder needs ${placeholder.needs} px, the box has ${placeholder.has}`);
        assert.deepEqual(cut, []);
        const overlaps = [];
        for (const [i, a] of controls.entries()) {
          if (a.left < bar.left - 0.5 || a.right > bar.right + 0.5) overlaps.push(`${a.name} leaves the toolbar`);
          for (const b of controls.slice(i + 1)) {
            const apart = a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
            if (!apart) overlaps.push(`${a.name} overlaps ${b.name}`);
          }
        }
        assert.deepEqual(overlaps, []);
        const lines = new Set(controls.map((c) => Math.round((c.top + c.bottom) / 2))).size;
        if (oneLine) assert.equal(lines, 1, `one line: ${JSON.stringify(controls.map((c) => [c.name, Math.round(c.top)]))}`);
        // What the table shows is said whole, in view, and lies on nothing.
        const table = await rectOf(page.locator(".page-area .table-wrap"));
        for (const what of ["source-badge", "row-count"]) {
          const e = page.locator(`.page-area [data-testid=${what}]`);
          const r = await rectOf(e);
          assert.ok(r.top >= 0 && r.bottom <= size.viewport.height && r.right <= size.viewport.width, `${what} in view: ${JSON.stringify(r)}`);
          assert.ok(r.bottom <= table.top + 0.5 || r.top >= table.bottom - 0.5, `${what} lies off the table`);
          assert.equal(await e.evaluate((x) => x.scrollWidth <= x.clientWidth + 1), true, `${what} is whole`);
        }
        await page.screenshot({ path: session.shot(`connections-toolbar-${mode.toLowerCase()}-${size.name}`) });
        assert.deepEqual(errors, []);
      });
    }
  }
});

describe("what is shown is named", () => {
  for (const size of SIZES) {
    test(`Connections at ${size.name} size: a failed history search says why under the history badge`, async () => {
      const { page, errors } = await session.openMain("/connections", { viewport: size.viewport });
      await waitForData(page, "table.data tbody tr.row");
      await answerCommand(page, "search_connection_history", "history store locked", { status: 500 });
      await page.locator(".segmented[aria-label=Mode] button", { hasText: "History" }).click();
      const strip = page.locator("[data-testid=history-error]");
      await strip.waitFor();
      assert.equal(await strip.innerText(), "History search failed: history store locked");
      assert.equal((await page.locator("[data-testid=source-badge]").innerText()).toLowerCase(), "history");
      assert.ok((await rectOf(strip)).bottom <= size.viewport.height, "the failure is in view");
      await page.screenshot({ path: session.shot(`history-failure-${size.name}`) });
      assert.deepEqual(errors, []);
    });
  }

  test("Settings names the system with its capital in every sentence", async () => {
    const { page, errors } = await session.openMain("/settings");
    await waitForData(page);
    const system = { linux: "Linux", win32: "Windows" }[process.platform];
    await answerCommand(page, "set_autostart_enabled", true);
    const card = page.locator(".page-area section.card").filter({ has: page.locator("h2", { hasText: `Start with ${system}` }) });
    await card.waitFor();
    await card.locator("button").click();
    await page.locator("[data-testid=settings-success]", { hasText: `Pelvorn will start with ${system} (tray + background monitoring).` }).waitFor();
    assert.equal(await card.locator("button").innerText(), `Enabled — start with ${system}`);
    assert.deepEqual(errors, []);
  });
});

describe("long names stay inside their boxes", () => {
  const NAME = "com.example.SuperLongBackgroundSynchronisationService-helper-x64";
  const PATH = `/opt/example/lib/${"SuperLongBackgroundSynchronisationService".repeat(3)}/${NAME}`;
  const DNS_GROUP = {
    processName: NAME,
    executablePath: PATH,
    totalHits: 9,
    domains: ["sync-eu-west.example.com", "telemetry.example.com"].map((domain, i) => ({
      id: `d${i}`,
      processName: NAME,
      domain,
      remoteIp: `203.0.113.${i + 7}`,
      firstSeen: Date.now() - 60_000,
      lastSeen: Date.now(),
      hitCount: 4 + i,
      country: "Germany",
      active: i === 0,
    })),
  };

  for (const size of SIZES) {
    test(`DNS at ${size.name} size: the selected group's name and path are cut inside the card, its count stays in view`, async () => {
      const { page, errors } = await session.openMain("/dns", { viewport: size.viewport });
      await answerCommand(page, "list_dns_by_process", [DNS_GROUP]);
      await page.locator(".page-area button", { hasText: "Refresh" }).click();
      await page.locator(".dns-group", { hasText: NAME }).first().click();
      const card = page.locator(".dns-right");
      await card.locator("[data-testid=domain-count]", { hasText: "2 domains" }).waitFor();
      const head = card.locator(".card-head");
      await head.scrollIntoViewIfNeeded();
      const box = await rectOf(card);
      for (const part of [head.locator(".detail-title"), head.locator(".mono"), head.locator("[data-testid=domain-count]")]) {
        const r = await rectOf(part);
        const what = (await part.innerText()).slice(0, 30);
        assert.ok(r.right <= box.right + 0.5 && r.left >= box.left - 0.5, `"${what}" (${r.left}..${r.right}) inside the card (${box.left}..${box.right})`);
      }
      assert.deepEqual((await shownText(head, "2 domains")).hidden, [], "the count is whole");
      await page.screenshot({ path: session.shot(`dns-long-name-${size.name}`) });
      assert.deepEqual(errors, []);
    });

    test(`page titles at ${size.name} size keep their word; the subtitle yields`, async () => {
      const { page, errors } = await session.openMain("/", { viewport: size.viewport });
      const cut = [];
      for (const route of ROUTES) {
        await page.locator("nav.sidebar a", { hasText: route.entry }).first().click();
        const title = page.locator(".page-header .page-title", { hasText: route.title });
        await title.waitFor();
        if (await title.evaluate((t) => t.scrollWidth > t.clientWidth + 0.5)) cut.push(route.title);
      }
      assert.deepEqual(cut, []);
      assert.deepEqual(errors, []);
    });
  }

  test("a toast cuts a long process name and keeps where it connects", async () => {
    const { page, errors } = await session.open("notifications", "/", { viewport: { width: 328, height: 580 } });
    await page.locator("html[data-ready=ok]").waitFor({ state: "attached" });
    const long = "updater-service-with-a-really-quite-long-name-that-goes-on-x64";
    const endpoints = ["203.0.113.9:443 (TCP)", "198.51.100.23:8443 (TCP)"];
    for (const endpoint of endpoints) {
      await session.control("alert", { title: "New connection", detail: `${long} → ${endpoint}`, processName: long, category: "connection", severity: "info" });
    }
    for (const endpoint of endpoints) {
      const detail = page.locator(".pelvorn-toast-card", { hasText: endpoint }).locator(".pelvorn-toast-detail");
      await detail.waitFor();
      const shown = await shownText(detail, `→ ${endpoint}`);
      assert.ok(shown.found, endpoint);
      assert.deepEqual(shown.hidden, [], `the whole endpoint "${endpoint}" shows`);
    }
    await page.screenshot({ path: session.shot("overlay-long-name-endpoints") });
    assert.deepEqual(errors, []);
  });

  test("a detail value breaks between words where they fit, not inside them", async () => {
    const record = {
      id: "long-1", timestamp: Date.now(), pid: 22876, processName: "AdobeCollabSyncUpdaterHelperService.exe",
      executablePath: "C:\\Program Files (x86)\\Adobe\\Acrobat DC\\Acrobat\\AdobeCollabSyncUpdaterHelperService.exe",
      localIp: "127.0.0.4", localPort: 9011, remoteIp: "52.192.34.201", remotePort: 8443, protocol: "TCP",
      direction: "outbound", bytesSent: 12_000, bytesReceived: 3_400, domain: "collab-sync-updates-apne1.adobe.io",
      country: "Japan", threatScore: 66,
    };
    const { page, errors } = await session.openMain("/");
    for (const command of ["refresh_connections", "list_connections"]) await answerCommand(page, command, [record]);
    await page.locator("nav.sidebar a", { hasText: "Connections" }).click();
    await page.locator("table.data tbody tr.row", { hasText: record.processName }).first().click();
    const panel = page.locator("[data-testid=detail-panel] [role=dialog]");
    await panel.waitFor();
    // Each break must fall at a blank or inside a word too wide for a line of its own.
    const broken = await panel.locator(".detail-value").evaluateAll((values) =>
      values.flatMap((v) => {
        // The value's text, also inside the isolating box of a name.
        const texts = document.createTreeWalker(v, NodeFilter.SHOW_TEXT);
        let node = texts.nextNode();
        while (node && !node.data.trim()) node = texts.nextNode();
        if (!node) return [];
        const style = getComputedStyle(v);
        const context = document.createElement("canvas").getContext("2d");
        context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const width = parseFloat(style.maxWidth.endsWith("%") ? "0" : style.maxWidth) || v.parentElement.getBoundingClientRect().width * 0.6;
        const top = (i) => {
          const r = document.createRange();
          r.setStart(node, i);
          r.setEnd(node, i + 1);
          return Math.round(r.getBoundingClientRect().top);
        };
        const words = node.data.split(/(\s+)/);
        const bad = [];
        let at = 0;
        for (const w of words) {
          if (w.trim() && w.length > 1 && context.measureText(w).width <= width && top(at) !== top(at + w.length - 1)) bad.push(w);
          at += w.length;
        }
        return bad;
      }),
    );
    assert.deepEqual(broken, []);
    assert.deepEqual(errors, []);
  });
});
