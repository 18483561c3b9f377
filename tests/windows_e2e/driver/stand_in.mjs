// The driver's stand-in leg: the real pelvorn.exe under wine against the
// bed's stand-ins. scripts/wine-e2e sets the scene:
//   PELVORN_E2E_APP    the program's folder (pelvorn.exe, the helper, the stand-in loader, pipe_probe.exe,
//                      win_probe.exe)
//   PELVORN_E2E_DPI    the prefix's screen DPI (96: 100 %, 144: 150 %)
//   PELVORN_E2E_STATE  the stand-ins' state folder (C:\stand-in of the prefix), as a Linux path
//   WINEPREFIX         a fresh prefix with the stand-ins registered
// Each run gets its own relay (the runtime's browser, relay/relay.mjs);
// the firewall and the browser are the stand-ins' files in the state folder.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { appDir, isMarked, LIMIT, ORIGIN, START_LIMIT, standInOnly, stateDir, until } from "./common.mjs";

// The stand-in loader's own version text.
const RUNTIME_VERSION = "0.0.0.0 stand-in";

function readOr(file, fallback = "") {
  return existsSync(file) ? readFileSync(file, "utf8") : fallback;
}

export function spawnApp(exe, args, options) {
  return spawn("wine", [exe, ...args], options);
}

export function firewallRules() {
  return readOr(path.join(stateDir(), "rules.tsv"))
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const f = line.split("\t").map((s) => s.replace(/\\(.)/g, (_, c) => ({ t: "\t", n: "\n", r: "\r" })[c] ?? c));
      const rule = { name: f[0], dir: f[1], action: f[2], enabled: f[3] === "yes", program: f[4], profiles: Number(f[5]),
                     grouping: f[6], description: f[7] };
      // Which way wrote it: the stand-ins' own knowledge.
      if (isMarked()) rule.addedBy = f[8];
      return rule;
    });
}

export const openedUrls = () => readOr(path.join(stateDir(), "opened.log")).split(/\r?\n/).filter(Boolean);

export const standInFiles = {
  /** The stand-in firewall's call log lines. */
  firewallCalls() {
    standInOnly("the firewall's call log");
    return readOr(path.join(stateDir(), "calls.log")).split("\n").filter(Boolean);
  },
};

// The relay's own record of each view the scenarios hold.
const records = new WeakMap();

/** A view as the scenarios see it; the relay's record of it is `program.standIn.record(view)`. */
class View {
  constructor(record, label) {
    this.id = record.id;
    this.label = label;
    records.set(this, record);
  }

  url() {
    return records.get(this).page.url();
  }
}

/** The relay of one run, with what only it can tell about a view. */
class StandInSide {
  constructor(relay) {
    this.relay = relay;
  }

  /** The relay's record of the view: page, bounds, scale, settings, visible. */
  record(view) {
    return records.get(view);
  }

  get events() {
    return this.relay.events;
  }

  get port() {
    return this.relay.port;
  }

  get context() {
    return this.relay.context;
  }

  waitFor(match, ms, what) {
    return this.relay.waitFor(match, ms, what);
  }

  crash(view) {
    this.relay.crash(records.get(view));
  }

  unresponsive(view, timing) {
    return this.relay.unresponsive(records.get(view), timing);
  }
}

class Program {
  runtimeVersion = RUNTIME_VERSION;

  /** The relay's side of this run. */
  get standIn() {
    standInOnly("the relay");
    return this.side;
  }

  async start(args, switches) {
    if (Object.keys(switches).length > 0) standInOnly("a start switch");
    const { runtime = true, faults = {} } = switches;
    const env = { ...process.env, PELVORN_NO_MESSAGE_BOX: "1", WEBVIEW2_STAND_IN_LOG: "C:\\stand-in\\webview2.log" };
    delete env.WEBVIEW2_STAND_IN_RELAY;
    if (runtime) {
      // Loaded only here: the rest of the leg needs no browser.
      const { Relay } = await import("../relay/relay.mjs");
      this.relay = new Relay({ faults });
      env.WEBVIEW2_STAND_IN_RELAY = `127.0.0.1:${await this.relay.start()}`;
    }
    this.side = new StandInSide(this.relay);
    this.output = "";
    this.child = spawnApp(path.join(appDir(), "pelvorn.exe"), args, { cwd: appDir(), env, stdio: ["ignore", "pipe", "pipe"] });
    this.child.stdout.on("data", (d) => (this.output += d));
    this.child.stderr.on("data", (d) => (this.output += d));
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve(code ?? signal)));
    this.exitCode = undefined;
    this.exited.then((c) => (this.exitCode = c));
    return this;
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
    return until(async () => {
      if (this.exitCode !== undefined) throw new Error(`pelvorn.exe ended (${this.exitCode}):\n${this.output}`);
      for (const v of this.relay.views.values()) {
        if (!v.page || !v.page.url().startsWith(ORIGIN)) continue;
        const seen = await this.relay.evaluate(v, "window.__PELVORN__ ? window.__PELVORN__.label : null").catch(() => null);
        if (seen === label) return new View(v, label);
      }
      return null;
    }, ms, `a page labelled ${label}`).catch((e) => {
      if (this.exitCode !== undefined) throw new Error(`pelvorn.exe ended (${this.exitCode}) first:\n${this.output}`);
      throw e;
    });
  }

  async invoke(view, command, args = {}) {
    const text = await this.relay.evaluate(records.get(view),
      `window.__PELVORN__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(
         (r) => JSON.stringify({ ok: r === undefined ? null : r }), (e) => JSON.stringify({ error: String(e) }))`,
      { awaitPromise: true });
    return JSON.parse(text);
  }

  evaluate(view, expression) {
    return this.relay.evaluate(records.get(view), expression, { awaitPromise: true });
  }

  untilPage(view, expression, ms = LIMIT) {
    return until(() => this.relay.evaluate(records.get(view), `!!(${expression})`), ms, expression);
  }

  click(view, selector) {
    return this.relay.click(records.get(view), selector);
  }

  async untilClosed(view, ms = LIMIT) {
    await this.relay.waitFor((e) => e.t === "closed" && e.view === view.id, ms, `the page of ${view.label} closed`);
  }

  isOpen(view) {
    return !records.get(view).page.isClosed();
  }

  async stop() {
    if (this.exitCode === undefined) this.child.kill("SIGKILL");
    await this.exited;
    await this.relay?.stop();
  }
}

export const startProgram = ({ args, standIn = {} }) => new Program().start(args, standIn);
