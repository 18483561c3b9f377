// The driver's second leg: pelvorn.exe with its pages reached over the
// runtime's remote debugging port, as nothing but the runtime's own way in
// allows: the program is started with
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--remote-debugging-port=<port> and
// Playwright attaches with chromium.connectOverCDP. Views are found by their
// bridge label; evaluations go through a CDP session of the page with no
// user gesture; clicks are the page's trusted input.
//
// On Windows it runs against the real WebView2 runtime and firewall (see
// docs/decisions/testing.md for what a runner needs). Under wine
// (scripts/wine-e2e with PELVORN_E2E_LEG=cdp) the runtime is the stand-in,
// whose browser (the relay's Chromium) honours the same variable, and the
// firewall and the browser are the stand-ins' files: only the real runtime
// itself is not run there.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { appDir, LIMIT, ORIGIN, START_LIMIT, stateDir, until } from "./common.mjs";
import { firewallRules as standInRules } from "./stand_in.mjs";

const onWindows = process.platform === "win32";
const here = path.dirname(fileURLToPath(import.meta.url));
// The browser tests' pinned copy (npm ci in tests/browser/e2e).
const require = createRequire(path.join(here, "../../browser/e2e/package.json"));
const { chromium } = require("playwright-core");

// The runtime's version as GetAvailableCoreWebView2BrowserVersionString
// reports it: the stand-in's text, or the installed runtime's "pv" value.
const RUNTIME_KEY = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
function runtimeVersion() {
  if (!onWindows) return "0.0.0.0 stand-in";
  const out = execFileSync("reg", ["query", RUNTIME_KEY, "/v", "pv"], { encoding: "utf8" });
  return /\bpv\s+REG_SZ\s+(\S+)/.exec(out)?.[1] ?? "";
}

export function spawnApp(exe, args, options) {
  return onWindows ? spawn(exe, args, options) : spawn("wine", [exe, ...args], options);
}

// The browser's recorder writes here (url_recorder.exe, registered as the
// open command of http, https and mailto).
export const openedUrls = () => {
  const file = path.join(stateDir(), "opened.log");
  return existsSync(file) ? readFileSync(file, "utf8").split(/\r?\n/).filter(Boolean) : [];
};

// Windows Firewall's rules of the program, through PowerShell: the rule and
// its application filter.
const RULES_SCRIPT = `Get-NetFirewallRule | Where-Object { $_.DisplayName -like 'Pelvorn*' } | ForEach-Object {
  [pscustomobject]@{ name = $_.DisplayName; dir = [int]$_.Direction; action = [int]$_.Action;
    enabled = [string]$_.Enabled -eq 'True'; program = ($_ | Get-NetFirewallApplicationFilter).Program;
    profiles = [int]$_.Profile; grouping = $_.Group; description = $_.Description } } | ConvertTo-Json -AsArray`;

export function firewallRules() {
  if (!onWindows) return standInRules();
  const rows = JSON.parse(execFileSync("powershell.exe", ["-NoProfile", "-Command", RULES_SCRIPT], { encoding: "utf8" }) || "[]");
  return rows.map((r) => ({
    name: r.name, dir: r.dir === 1 ? "in" : "out", action: r.action === 2 ? "allow" : "block", enabled: r.enabled,
    program: !r.program || r.program === "Any" ? "" : r.program, profiles: r.profiles === 0 ? 2147483647 : r.profiles,
    grouping: r.grouping ?? "", description: r.description ?? "",
  }));
}

export const standInFiles = {
  firewallCalls() {
    throw new Error("the firewall's call log is the stand-ins' own: mark the test needsStandIn");
  },
};

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const pages = new WeakMap();
let nextId = 1;

class View {
  constructor(page, session, label) {
    this.id = nextId++;
    this.label = label;
    pages.set(this, { page, session });
  }

  url() {
    return pages.get(this).page.url();
  }
}

// Runs `expression` in the page's top document with no user activation
// (Playwright's own evaluation would hand it one).
async function evaluateIn(session, expression, awaitPromise = true) {
  const r = await session.send("Runtime.evaluate", { expression, userGesture: false, returnByValue: true, awaitPromise });
  if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
  return r.result.value;
}

class Program {
  async start(args) {
    this.port = await freePort();
    const env = { ...process.env, PELVORN_NO_MESSAGE_BOX: "1",
                  WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: `--remote-debugging-port=${this.port}` };
    delete env.WEBVIEW2_STAND_IN_RELAY;
    if (!onWindows) {
      // The stand-in runtime's browser: it starts when the program makes its
      // environment, with the program's browser arguments.
      const { Relay } = await import("../relay/relay.mjs");
      this.relay = new Relay();
      env.WEBVIEW2_STAND_IN_RELAY = `127.0.0.1:${await this.relay.start()}`;
      env.WEBVIEW2_STAND_IN_LOG = "C:\\stand-in\\webview2.log";
    }
    this.runtimeVersion = runtimeVersion();
    this.output = "";
    this.child = spawnApp(path.join(appDir(), "pelvorn.exe"), args, { cwd: appDir(), env, stdio: ["ignore", "pipe", "pipe"] });
    this.child.stdout.on("data", (d) => (this.output += d));
    this.child.stderr.on("data", (d) => (this.output += d));
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve(code ?? signal)));
    this.exitCode = undefined;
    this.exited.then((c) => (this.exitCode = c));
    return this;
  }

  get standIn() {
    throw new Error("the relay is the stand-in leg's own: mark the test needsStandIn");
  }

  // The runtime's browser, once it listens on the port.
  connect() {
    this.browser ??= until(async () => {
      if (this.exitCode !== undefined) throw new Error(`pelvorn.exe ended (${this.exitCode}):\n${this.output}`);
      return chromium.connectOverCDP(`http://127.0.0.1:${this.port}`).catch(() => null);
    }, START_LIMIT, `the runtime's debugging port ${this.port}`);
    return this.browser;
  }

  async exit(ms = START_LIMIT) {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`pelvorn.exe still runs after ${ms} ms; output:\n${this.output}`)), ms);
    });
    try {
      return await Promise.race([this.exited, limit]);
    } finally {
      clearTimeout(timer);
    }
  }

  async view(label, ms = START_LIMIT) {
    const sessions = (this.sessions ??= new WeakMap());
    return until(async () => {
      if (this.exitCode !== undefined) throw new Error(`pelvorn.exe ended (${this.exitCode}):\n${this.output}`);
      const browser = await this.connect();
      for (const context of browser.contexts()) {
        for (const page of context.pages()) {
          if (page.isClosed() || !page.url().startsWith(ORIGIN)) continue;
          if (!sessions.has(page)) sessions.set(page, await context.newCDPSession(page).catch(() => null));
          const session = sessions.get(page);
          if (!session) continue;
          const seen = await evaluateIn(session, "window.__PELVORN__ ? window.__PELVORN__.label : null").catch(() => null);
          if (seen === label) return new View(page, session, label);
        }
      }
      return null;
    }, ms, `a page labelled ${label}`).catch((e) => {
      if (this.exitCode !== undefined) throw new Error(`pelvorn.exe ended (${this.exitCode}) first:\n${this.output}`);
      throw e;
    });
  }

  async invoke(view, command, args = {}) {
    const text = await evaluateIn(pages.get(view).session,
      `window.__PELVORN__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(
         (r) => JSON.stringify({ ok: r === undefined ? null : r }), (e) => JSON.stringify({ error: String(e) }))`);
    return JSON.parse(text);
  }

  evaluate(view, expression) {
    return evaluateIn(pages.get(view).session, expression);
  }

  untilPage(view, expression, ms = LIMIT) {
    return until(() => evaluateIn(pages.get(view).session, `!!(${expression})`, false), ms, expression);
  }

  click(view, selector) {
    return pages.get(view).page.click(selector);
  }

  untilClosed(view, ms = LIMIT) {
    return until(() => pages.get(view).page.isClosed(), ms, `the page of ${view.label} closed`);
  }

  isOpen(view) {
    return !pages.get(view).page.isClosed();
  }

  async stop() {
    const browser = await Promise.race([(this.browser ?? Promise.resolve(null)).catch(() => null),
                                        new Promise((r) => setTimeout(() => r(null), 5000))]);
    await browser?.close().catch(() => {});
    if (this.exitCode === undefined) {
      // The runtime's processes are the program's children.
      if (onWindows) spawn("taskkill", ["/T", "/F", "/PID", String(this.child.pid)]);
      else this.child.kill("SIGKILL");
    }
    await this.exited;
    await this.relay?.stop();
  }
}

export async function startProgram({ args, standIn }) {
  if (standIn) throw new Error("the stand-ins' start switches are the stand-in leg's own: mark the test needsStandIn");
  return new Program().start(args);
}
