// What every scenario file shares: the real pelvorn.exe started under wine
// against the stand-in runtime, and probes that look at what a user or the
// system sees (the page, the rule file, the addresses handed to the
// system's browser). scripts/wine-e2e sets the scene:
//   PELVORN_E2E_APP    the program's folder (pelvorn.exe, the helper, the stand-in loader, pipe_probe.exe,
//                      win_probe.exe)
//   PELVORN_E2E_DPI    the prefix's screen DPI (96: 100 %, 144: 150 %)
//   PELVORN_E2E_STATE  the stand-ins' state folder (C:\stand-in of the prefix), as a Linux path
//   WINEPREFIX         a fresh prefix with the stand-ins registered
// Every wait is on state and bounded by a time-out that only ends a failure.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { Relay } from "../relay/relay.mjs";

export const ORIGIN = "https://pelvorn.localhost/";
// Generous: a wine start on a loaded machine takes tens of seconds.
export const START_LIMIT = 120_000;
export const LIMIT = 30_000;

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (scripts/wine-e2e sets it)`);
  return value;
}

export const appDir = () => required("PELVORN_E2E_APP");
export const stateDir = () => required("PELVORN_E2E_STATE");

function readOr(file, fallback = "") {
  return existsSync(file) ? readFileSync(file, "utf8") : fallback;
}

/** The stand-in firewall's rules: {name, dir, action, enabled, program, profiles, grouping, description, addedBy}. */
export function firewallRules() {
  return readOr(path.join(stateDir(), "rules.tsv"))
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const f = line.split("\t").map((s) => s.replace(/\\(.)/g, (_, c) => ({ t: "\t", n: "\n", r: "\r" })[c] ?? c));
      return { name: f[0], dir: f[1], action: f[2], enabled: f[3] === "yes", program: f[4], profiles: Number(f[5]),
               grouping: f[6], description: f[7], addedBy: f[8] };
    });
}

/** The stand-in firewall's call log lines. */
export const firewallCalls = () => readOr(path.join(stateDir(), "calls.log")).split("\n").filter(Boolean);

/** The addresses the system's browser was handed, in order. */
export const openedUrls = () => readOr(path.join(stateDir(), "opened.log")).split(/\r?\n/).filter(Boolean);

/**
 * The program's windows as a second process of the prefix sees them
 * (win_probe.exe): `windows`, `watch MS TITLE`, `close TITLE`, `hit TITLE DX DY`.
 * Resolves with its JSON answer.
 */
export function winProbe(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn("wine", [path.join(appDir(), "win_probe.exe"), ...args.map(String)],
                        { cwd: appDir(), stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    const timer = setTimeout(() => { child.kill("SIGKILL"); reject(new Error(`win_probe ${args.join(" ")} hung:\n${out}`)); },
                             START_LIMIT);
    child.once("exit", (code) => {
      clearTimeout(timer);
      const line = out.split(/\r?\n/).find((l) => l.startsWith("{"));
      if (code !== 0 || !line) return reject(new Error(`win_probe ${args.join(" ")} (${code}):\n${out}`));
      resolve(JSON.parse(line));
    });
  });
}

/** Polls `probe` until it gives a truthy value (returned) or `ms` pass. */
export async function until(probe, ms = LIMIT, what = "the condition") {
  const end = Date.now() + ms;
  for (;;) {
    let value;
    try {
      value = await probe();
    } catch {
      value = undefined;
    }
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} did not come within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** One run of pelvorn.exe. */
export class Program {
  /**
   * runtime: false starts it with no runtime installed.
   * faults: the relay's fault switches (see relay.mjs).
   * args: the program's command line after its name.
   */
  static async start({ runtime = true, faults = {}, args = [] } = {}) {
    const p = new Program();
    const env = { ...process.env, PELVORN_NO_MESSAGE_BOX: "1", WEBVIEW2_STAND_IN_LOG: "C:\\stand-in\\webview2.log" };
    delete env.WEBVIEW2_STAND_IN_RELAY;
    if (runtime) {
      p.relay = new Relay({ faults });
      env.WEBVIEW2_STAND_IN_RELAY = `127.0.0.1:${await p.relay.start()}`;
    }
    p.output = "";
    p.child = spawn("wine", [path.join(appDir(), "pelvorn.exe"), ...args], { cwd: appDir(), env, stdio: ["ignore", "pipe", "pipe"] });
    p.child.stdout.on("data", (d) => (p.output += d));
    p.child.stderr.on("data", (d) => (p.output += d));
    p.exited = new Promise((resolve) => p.child.once("exit", (code, signal) => resolve(code ?? signal)));
    p.exitCode = undefined;
    p.exited.then((c) => (p.exitCode = c));
    return p;
  }

  /** Resolves with the exit code, or rejects after `ms`. */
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

  /** The view whose page carries the bridge label `label`, once its page is up. */
  async view(label, ms = START_LIMIT) {
    return until(async () => {
      if (this.exitCode !== undefined) throw new Error(`pelvorn.exe ended (${this.exitCode}):\n${this.output}`);
      for (const v of this.relay.views.values()) {
        if (!v.page || !v.page.url().startsWith(ORIGIN)) continue;
        const seen = await this.relay.evaluate(v, "window.__PELVORN__ ? window.__PELVORN__.label : null").catch(() => null);
        if (seen === label) return v;
      }
      return null;
    }, ms, `a page labelled ${label}`).catch((e) => {
      if (this.exitCode !== undefined) throw new Error(`pelvorn.exe ended (${this.exitCode}) first:\n${this.output}`);
      throw e;
    });
  }

  /** The page's own invoke, without a user gesture: {ok} or {error}. */
  async invoke(v, command, args = {}) {
    const text = await this.relay.evaluate(v,
      `window.__PELVORN__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(
         (r) => JSON.stringify({ ok: r === undefined ? null : r }), (e) => JSON.stringify({ error: String(e) }))`,
      { awaitPromise: true });
    return JSON.parse(text);
  }

  /** Runs `expression` in the page, without a user gesture. */
  evaluate(v, expression) {
    return this.relay.evaluate(v, expression, { awaitPromise: true });
  }

  /** Polls `expression` in the page until it is truthy. */
  untilPage(v, expression, ms = LIMIT) {
    return until(() => this.relay.evaluate(v, `!!(${expression})`), ms, expression);
  }

  async stop() {
    if (this.exitCode === undefined) this.child.kill("SIGKILL");
    await this.exited;
    await this.relay?.stop();
  }
}
