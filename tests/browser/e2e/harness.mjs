// What every browser test file shares: pelvorn-browser-harness started with
// its fixture store, one headless Chromium profile, the harness's control
// requests and the page openers. The harness and the screenshot folder come
// from the environment (CTest sets both):
//   PELVORN_BROWSER_HARNESS  the harness program
//   PELVORN_SCREENSHOTS      where the screenshots go
// Nothing here waits for a fixed time: every step waits for what the page
// shows, and the time-outs only bound a failure.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const LIMIT = 60_000;

/** The main window's routes; `ready`: what the route shows once its data is there. */
export const ROUTES = [
  { entry: "Dashboard", path: "/", title: "Dashboard", shot: "dashboard" },
  { entry: "Traffic", path: "/traffic", title: "Traffic", shot: "traffic" },
  { entry: "Applications", path: "/applications", title: "Applications", shot: "applications", ready: "table.data tr.row" },
  { entry: "Connections", path: "/connections", title: "Connections", shot: "connections", ready: "table.data tr.row" },
  { entry: "DNS", path: "/dns", title: "DNS Activity", shot: "dns", ready: ".dns-group" },
  { entry: "World Map", path: "/world-map", title: "World Map", shot: "world-map", ready: "[data-testid=geo-pill]" },
  { entry: "Firewall", path: "/firewall", title: "Firewall", shot: "firewall", ready: "[data-card=policy] .status-lines" },
  { entry: "Alerts", path: "/alerts", title: "Alerts", shot: "alerts", ready: ".alert-line" },
  { entry: "Threats", path: "/threats", title: "Threats", shot: "threats", ready: "[data-testid=threat-cards]" },
  { entry: "Widgets", path: "/widgets", title: "Widgets", shot: "widgets", ready: ".widget-card" },
  { entry: "About Us", path: "/about", title: "About Us", shot: "about" },
  { entry: "Settings", path: "/settings", title: "Settings", shot: "settings" },
];

/** The main window's size, and its minimum. */
export const WINDOW = { width: 1040, height: 640 };
export const MINIMUM = { width: 820, height: 520 };
/** Both sizes, named for the screenshots. */
export const SIZES = [
  { name: "window", viewport: WINDOW },
  { name: "minimum", viewport: MINIMUM },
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

/** The harness and a browser profile for one test file; `start` in before(), `stop` in after(). */
export class Session {
  async start() {
    this.shots = required("PELVORN_SCREENSHOTS");
    mkdirSync(this.shots, { recursive: true });
    this.harness = startHarness(required("PELVORN_BROWSER_HARNESS"));
    this.server = await this.harness.ready;
    this.profile = mkdtempSync(path.join(tmpdir(), "pelvorn-chromium-"));
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: chromiumPath(),
      headless: true,
      viewport: WINDOW,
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
    this.context.setDefaultTimeout(LIMIT);
  }

  async stop() {
    await this.context?.close();
    if (this.profile) rmSync(this.profile, { recursive: true, force: true });
    if (this.harness) {
      this.harness.child.stdin.end(); // the harness ends at the end of its input
      const { code } = await this.harness.exited;
      assert.equal(code, 0, "the harness ends cleanly");
    }
  }

  // Closes what a test left open (a failed one skips its own close), so no
  // page keeps one of the harness's workers on its event stream.
  async closePages() {
    const pages = this.pages ?? [];
    this.pages = [];
    await Promise.all(pages.filter((p) => !p.isClosed()).map((p) => p.close()));
  }

  shot(name) {
    return path.join(this.shots, `${name}.png`);
  }

  // A control request of the tests to the harness.
  async control(what, body) {
    const response = await fetch(new URL(`test/${what}`, this.server.url), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Pelvorn-Token": this.server.token },
      body: JSON.stringify(body),
    });
    const text = await response.text();
    assert.equal(response.status, 200, `POST /test/${what}: ${text}`);
    return JSON.parse(text);
  }

  // Opens the page as the window of `label` shows it, at a route, and waits
  // until its event stream is open. Page errors are collected for the test.
  async open(label, route = "/", { fakeClock = false, viewport } = {}) {
    const page = await this.context.newPage();
    (this.pages ??= []).push(page);
    if (viewport) await page.setViewportSize(viewport);
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    if (fakeClock) await page.clock.install();
    const url = new URL("index.html", this.server.url);
    url.search = new URLSearchParams({ label, token: this.server.token }).toString();
    url.hash = route;
    await page.goto(url.href);
    await page.locator("html[data-loopback=open]").waitFor({ state: "attached" });
    return { page, errors };
  }

  // The main window's page: the application shows its sidebar.
  async openMain(route = "/", options = {}) {
    const opened = await this.open("main", route, options);
    await opened.page.locator("nav.sidebar").waitFor();
    return opened;
  }
}

export const exactly = (text) => new RegExp(`^${String(text).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

/**
 * Waits until the page area shows data: no placeholder that is still
 * loading, and the route's own content when it names one.
 */
export async function waitForData(page, ready) {
  if (ready) await page.locator(ready).first().waitFor();
  await page.waitForFunction(() => {
    const area = document.querySelector(".page-area");
    if (!area) return false;
    const pending = /^(Loading|Mapping destinations)/;
    return ![...area.querySelectorAll("*")].some(
      (e) => e.childElementCount === 0 && pending.test((e.textContent ?? "").trim()) && !e.closest("[data-testid=detail-panel]"),
    );
  });
}

/** The colour a CSS expression such as "var(--danger)" computes to on the page. */
export function colourOf(page, expression) {
  return page.evaluate((value) => {
    const probe = document.createElement("span");
    probe.style.color = value;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, expression);
}

/**
 * Answers a command of the page with `body` in place of the harness: an
 * answer (status 200) or, with a status >= 400, the command's error text.
 * `hold` may return a promise that the answer waits for.
 */
export async function answerCommand(page, command, body, { status = 200, hold } = {}) {
  await page.route(`**/invoke/${command}`, async (route) => {
    await hold?.();
    const payload = typeof body === "function" ? body(route.request()) : body;
    await route.fulfill({
      status,
      contentType: "application/json",
      body: JSON.stringify(status >= 400 ? { error: payload } : payload),
    });
  });
}

/** Hides or shows the document as a minimised or tray-hidden window does. */
export function setHidden(page, hidden) {
  return page.evaluate((hidden) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

/** A promise with its resolve function outside. */
export function gate() {
  let open;
  const promise = new Promise((resolve) => (open = resolve));
  return { promise, open };
}
