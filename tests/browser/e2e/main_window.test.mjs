// The main window in headless Chromium, served by pelvorn-browser-harness
// (the front end's harness build in front of the real command handler and a
// fixture store). Run by CTest; the harness and the screenshot folder come
// from the environment:
//   PELVORN_BROWSER_HARNESS  the harness program
//   PELVORN_SCREENSHOTS      where each route's screenshot goes
// Nothing here waits for a fixed time: every step waits for what the page
// shows, and the time-outs only bound a failure.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";

const LIMIT = 60_000;
const FIXTURE_UNREAD = 3; // unread alerts of the harness's fixture store

const ROUTES = [
  { entry: "Dashboard", path: "/", title: "Dashboard", shot: "dashboard" },
  { entry: "Traffic", path: "/traffic", title: "Traffic", shot: "traffic" },
  { entry: "Applications", path: "/applications", title: "Applications", shot: "applications" },
  { entry: "Connections", path: "/connections", title: "Connections", shot: "connections" },
  { entry: "DNS", path: "/dns", title: "DNS Activity", shot: "dns" },
  { entry: "World Map", path: "/world-map", title: "World Map", shot: "world-map" },
  { entry: "Firewall", path: "/firewall", title: "Firewall", shot: "firewall" },
  { entry: "Alerts", path: "/alerts", title: "Alerts", shot: "alerts" },
  { entry: "Threats", path: "/threats", title: "Threats", shot: "threats" },
  { entry: "Widgets", path: "/widgets", title: "Widgets", shot: "widgets" },
  { entry: "About Us", path: "/about", title: "About Us", shot: "about" },
  { entry: "Settings", path: "/settings", title: "Settings", shot: "settings" },
];

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (CTest sets it)`);
  return value;
}

function chromiumPath() {
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  } catch {
    throw new Error("no chromium on PATH (scripts/bootstrap installs Debian's chromium)");
  }
}

// Starts the harness and reads its ready line: {"url": ..., "token": ...}.
function startHarness(program) {
  const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      try {
        resolve(JSON.parse(line));
      } catch (e) {
        reject(new Error(`harness ready line is not JSON: ${line} (${e})`));
      }
    });
    child.once("error", reject);
    exited.then(({ code, signal }) => reject(new Error(`harness ended before it was ready (${code ?? signal})`)));
  });
  return { child, ready, exited };
}

let harness;
let server; // { url, token }
let context;
let profile;
let shots;

before(async () => {
  shots = required("PELVORN_SCREENSHOTS");
  mkdirSync(shots, { recursive: true });
  harness = startHarness(required("PELVORN_BROWSER_HARNESS"));
  server = await harness.ready;
  profile = mkdtempSync(path.join(tmpdir(), "pelvorn-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    viewport: { width: 1280, height: 800 },
    timeout: LIMIT,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-dev-shm-usage",
    ],
  });
  context.setDefaultTimeout(LIMIT);
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
  if (harness) {
    harness.child.stdin.end(); // the harness ends at the end of its input
    const { code } = await harness.exited;
    assert.equal(code, 0, "the harness ends cleanly");
  }
});

// A control request of the tests to the harness.
async function control(what, body) {
  const response = await fetch(new URL(`test/${what}`, server.url), {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Pelvorn-Token": server.token },
    body: JSON.stringify(body),
  });
  const text = await response.text();
  assert.equal(response.status, 200, `POST /test/${what}: ${text}`);
  return JSON.parse(text);
}

// Opens the main window's page at a route and waits until the application
// shows and its event stream is open. Page errors fail the test at the end.
async function openMain(route = "/", { fakeClock = false } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  if (fakeClock) await page.clock.install();
  const url = new URL("index.html", server.url);
  url.search = new URLSearchParams({ label: "main", token: server.token }).toString();
  url.hash = route;
  await page.goto(url.href);
  await page.locator("html[data-loopback=open]").waitFor({ state: "attached" });
  await page.locator("nav.sidebar").waitFor();
  return { page, errors };
}

const hashOf = (page) => page.evaluate(() => window.location.hash);
const exactly = (text) => new RegExp(`^${String(text).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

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

  test("sidebar entries switch the route, the header follows, each route is photographed", async () => {
    const { page, errors } = await openMain("/");
    // From the far end back, so every click is a real change of route.
    for (const route of [...ROUTES.slice(1), ROUTES[0]]) {
      await page.locator("nav.sidebar a", { hasText: route.entry }).first().click();
      await expectRoute(page, route);
      await page.screenshot({ path: path.join(shots, `${route.shot}.png`) });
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

  test("the Alerts badge follows a security-alert event", async () => {
    const { page, errors } = await openMain("/", { fakeClock: true });
    const badge = page.locator("nav.sidebar [data-testid=unread-badge]");
    // The fixture's unread alerts, plus the new-connection alerts of any
    // collector pass an earlier page ran (the Connections page starts one).
    await badge.waitFor();
    const unread = Number(await badge.innerText());
    assert.ok(unread >= FIXTURE_UNREAD, `at least the fixture's ${FIXTURE_UNREAD} unread alerts, got ${unread}`);
    // The page's clock stops, so its periodic re-count never runs: only the
    // event can bring the new count.
    await page.clock.pauseAt(Date.now() + 1000);

    // Stored first, then announced, as the native side raises an alert.
    const { stored } = await control("alert", { title: "Browser test alert", severity: "critical" });
    assert.equal(stored, true);
    await badge.filter({ hasText: exactly(unread + 1) }).waitFor();
    await page.screenshot({ path: path.join(shots, "alerts-badge.png") });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
