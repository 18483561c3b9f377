// No name can pass for another: a program, path or host name from outside
// is isolated from the text around it and shows its control, bidi and
// invisible characters written out, wherever the page shows it (the Alerts
// line, the detail panel, a toast, the DNS header, the Firewall rules); its
// spaces stay as they are. The alert texts are the monitor's own (the
// harness builds them with its code), so a text made visible natively is
// not made visible twice. Run by CTest through pelvorn-browser-harness.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { answerCommand, Session, waitForData } from "./harness.mjs";

const session = new Session();
before(() => session.start());
after(() => session.stop());
afterEach(() => session.closePages());

// Each name as the system reports it, and as the page must show it.
const NAMES = [
  { what: "RLO", name: "\u202eexe.tsohcvs", shown: "U+202Eexe.tsohcvs" },
  { what: "LRI", name: "setup\u2066lmth.exe", shown: "setupU+2066lmth.exe" },
  { what: "ZWSP", name: "sv\u200bchost.exe", shown: "svU+200Bchost.exe" },
  { what: "two spaces", name: "name with  spaces.exe", shown: "name with  spaces.exe" },
  { what: "LF", name: "ev\nil FORGED", shown: "ev\\nil FORGED" },
  { what: "right-to-left letters", name: "\u05ea\u05d5\u05db\u05e0\u05d4", shown: "\u05ea\u05d5\u05db\u05e0\u05d4" },
];
const IP = "151.101.1.1";
const PORT = 443;
const pathOf = (name) => `/opt/bin/${name}`;

// Any character that would hide, move or forge text.
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u061c\u180e\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufeff]/u;

/** What a box shows of a name: its text as drawn (spaces as laid out), and whether any raw hidden character is left. */
const shownName = (locator) =>
  locator.evaluate((e, hidden) => ({ text: e.innerText, raw: new RegExp(hidden.source, hidden.flags).test(e.textContent) }), {
    source: HIDDEN.source,
    flags: HIDDEN.flags,
  });

async function assertShows(locator, { what, shown }, where) {
  const got = await shownName(locator);
  assert.equal(got.text, shown, `${what} in ${where}`);
  assert.equal(got.raw, false, `${what} in ${where}: no raw hidden character`);
}

/**
 * Where the arrow and the port of "name → host:port" are drawn against the
 * name: an isolated name leaves them after it, left to right.
 */
const endpointOrder = (line) =>
  line.evaluate((e) => {
    const name = e.querySelector("bdi");
    if (!name) return { isolated: false };
    const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    const boxes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (name.contains(n)) continue;
      for (let i = 0; i < n.data.length; i++) {
        if (!n.data[i].trim()) continue;
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + 1);
        boxes.push({ c: n.data[i], left: r.getBoundingClientRect().left });
      }
    }
    const nameRight = Math.max(...[...name.getClientRects()].map((r) => r.right));
    return { isolated: true, nameRight, lefts: boxes.map((b) => b.left), text: boxes.map((b) => b.c).join("") };
  });

const connection = ({ name }, i) => ({
  id: `names-${i}`, timestamp: Date.now(), pid: 4100 + i, processName: name, executablePath: pathOf(name),
  localIp: "10.0.0.5", localPort: 50100 + i, remoteIp: IP, remotePort: PORT, protocol: "TCP",
  direction: "outbound", bytesSent: 100, bytesReceived: 200, domain: null, country: "United Kingdom", threatScore: 10,
});

describe("a name from outside shows as it is", () => {
  test("the Alerts line: the monitor's title, the name isolated and written out, the endpoint after it in order", async () => {
    const { page, errors } = await session.openMain("/alerts");
    await waitForData(page, ".alert-line");
    for (const [i, n] of NAMES.entries()) {
      await session.control("alert", { connection: { id: `names-alert-${i}`, processName: n.name, executablePath: pathOf(n.name), remoteIp: IP, remotePort: PORT } });
    }
    for (const [i, n] of NAMES.entries()) {
      const line = page.locator(`.alert-line[data-id="conn:names-alert-${i}"]`);
      await line.waitFor();
      await assertShows(line.locator(".alert-title > bdi"), { ...n, shown: `New connection \u2014 ${n.shown}` }, "the alert title");
      await assertShows(line.locator(".alert-detail"), { ...n, shown: `${n.shown} \u2192 ${IP}:${PORT} (TCP)` }, "the alert detail");
      const target = line.locator("[data-testid=alert-target]");
      await assertShows(target.locator("bdi").first(), n, "the alert's name line");
      const order = await endpointOrder(target);
      assert.ok(order.isolated, `${n.what}: the name is isolated`);
      assert.equal(order.text, `\u2192${IP}:${PORT}`, `${n.what}: the endpoint follows the name`);
      assert.ok(order.lefts.every((x, k) => x >= order.nameRight - 0.5 && (k === 0 || x > order.lefts[k - 1])),
        `${n.what}: "→ ${IP}:${PORT}" is drawn after the name, left to right (${order.lefts.map(Math.round)} after ${order.nameRight})`);
    }
    await page.screenshot({ path: session.shot("names-alerts") });
    assert.deepEqual(errors, []);
  });

  test("the Connections row and its panel: title, Name and Path", async () => {
    const { page, errors } = await session.openMain("/");
    const records = NAMES.map(connection);
    for (const command of ["refresh_connections", "list_connections"]) await answerCommand(page, command, records);
    await page.locator("nav.sidebar a", { hasText: "Connections" }).click();
    for (const [i, n] of NAMES.entries()) {
      const row = page.locator(`table.data tbody tr.row[data-id="names-${i}"]`);
      await row.waitFor();
      await assertShows(row.locator("[data-col=process] bdi").first(), n, "the Connections row");
      await row.click();
      const panel = page.locator("[data-testid=detail-panel] [role=dialog]");
      await panel.waitFor();
      await assertShows(panel.locator(".detail-title"), n, "the panel title");
      const value = (label) => panel.locator(".detail-row", { has: page.locator(".muted", { hasText: new RegExp(`^${label}$`) }) }).locator(".detail-value");
      await assertShows(value("Name"), n, "the panel's Name");
      await assertShows(value("Path"), { ...n, shown: pathOf(n.shown) }, "the panel's Path");
      assert.equal(await panel.getAttribute("aria-label"), n.shown, `${n.what}: the panel's label`);
      if (i === 0) await page.screenshot({ path: session.shot("names-connections-panel") });
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
    }
    assert.deepEqual(errors, []);
  });

  test("a toast: the monitor's title and detail, made visible once", async () => {
    const { page, errors } = await session.open("notifications", "/", { viewport: { width: 328, height: 580 } });
    await page.locator("html[data-ready=ok]").waitFor({ state: "attached" });
    // One at a time: the overlay keeps a short stack.
    for (const [i, n] of NAMES.entries()) {
      await session.control("alert", { connection: { id: `names-toast-${i}`, processName: n.name, remoteIp: IP, remotePort: PORT } });
      const card = page.locator(`.pelvorn-toast-card[data-key="conn:names-toast-${i}"]`);
      await card.waitFor();
      await assertShows(card.locator(".pelvorn-toast-title"), { ...n, shown: `New connection \u2014 ${n.shown}` }, "the toast title");
      await assertShows(card.locator(".pelvorn-toast-detail"), { ...n, shown: `${n.shown} \u2192 ${IP}:${PORT} (TCP)` }, "the toast detail");
      if (i === 0) await page.screenshot({ path: session.shot("names-toast") });
      await card.locator(".pelvorn-toast-dismiss").click();
      await card.waitFor({ state: "detached" });
    }
    assert.deepEqual(errors, []);
  });

  test("the DNS header: the selected program's name and path", async () => {
    const { page, errors } = await session.openMain("/dns");
    const groups = NAMES.map((n, i) => ({
      processName: n.name,
      executablePath: pathOf(n.name),
      totalHits: 3,
      domains: [{ id: `dns-${i}`, processName: n.name, domain: `host-${i}.example.co.uk`, remoteIp: IP, firstSeen: Date.now() - 60_000, lastSeen: Date.now(), hitCount: 3, country: "United Kingdom", active: true }],
    }));
    await answerCommand(page, "list_dns_by_process", groups);
    await page.locator(".page-area button", { hasText: "Refresh" }).click();
    await page.locator(".dns-group").nth(NAMES.length - 1).waitFor();
    for (const n of NAMES) {
      const at = await page.locator(".dns-group").evaluateAll((groups, name) => groups.findIndex((g) => g.dataset.process === name), n.name);
      assert.ok(at >= 0, `${n.what}: listed`);
      const group = page.locator(".dns-group").nth(at);
      await group.click();
      await page.locator(".dns-right [data-testid=domain-count]", { hasText: "1 domain" }).waitFor();
      const head = page.locator(".dns-right .card-head");
      await page.waitForFunction((path) => document.querySelector(".dns-right .card-head .mono")?.textContent === path, pathOf(n.shown));
      await assertShows(head.locator(".detail-title"), n, "the DNS header");
      await assertShows(head.locator(".mono"), { ...n, shown: pathOf(n.shown) }, "the DNS header's path");
      await assertShows(group.locator(".cut").first(), n, "the DNS list");
    }
    assert.deepEqual(errors, []);
  });

  test("the Firewall page's rules", async () => {
    const { page, errors } = await session.openMain("/");
    const rules = NAMES.map((n, i) => ({
      id: `rule-${i}`, processName: n.name, executablePath: pathOf(n.name),
      inbound: "allow", outbound: "block", updatedAt: Date.now(),
    }));
    await answerCommand(page, "list_firewall_rules", rules);
    await page.locator("nav.sidebar a", { hasText: "Firewall" }).click();
    await waitForData(page, "[data-card=policy] .status-lines");
    for (const [i, n] of NAMES.entries()) {
      const item = page.locator(`.fw-item[data-rule="${rules[i].id}"]`);
      await item.waitFor();
      const head = item.locator(".fw-item-head .mono");
      await assertShows(head.first(), n, "the rule's name");
      await assertShows(head.nth(1), { ...n, shown: pathOf(n.shown) }, "the rule's path");
    }
    await page.screenshot({ path: session.shot("names-firewall-rules"), fullPage: true });
    assert.deepEqual(errors, []);
  });
});
