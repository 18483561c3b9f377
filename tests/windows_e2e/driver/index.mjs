// The scenarios' one way to the program and to what it changes. A scenario
// asks for views by their bridge label, invokes and evaluates in them,
// clicks in them as the user, and reads the side effects: the firewall's
// rules, the addresses handed to the system's browser, the program's
// windows as a second process sees them, its output and exit code. Two
// legs implement it, chosen by PELVORN_E2E_LEG:
//   stand_in (default)  the program under wine against the bed's stand-ins:
//                       the relay and its headless Chromium for the runtime,
//                       the stand-in firewall and browser (stand_in.mjs)
//   cdp                 the program on Windows against the real WebView2
//                       runtime and firewall, reached over the runtime's
//                       remote debugging port (cdp.mjs; see
//                       docs/decisions/testing.md for what it needs)
// What only the stand-ins can do or tell (their fault switches, the relay's
// own log, the firewall's call log, which path wrote a rule) is behind
// `program.standIn` and `standInFiles`; a test that uses them is marked
// with `needsStandIn(why)`, and the cdp leg skips it with that reason. The
// scenarios take `test` from here: an unmarked test that reaches them fails
// on the stand-in leg too, so a missing mark shows up where the bed runs.
//
// Every wait is on state and bounded by a time-out that only ends a failure.
import path from "node:path";
import * as nodeTest from "node:test";
import { appDir, runMarked, START_LIMIT } from "./common.mjs";

export { appDir, LIMIT, ORIGIN, screenDpi, START_LIMIT, stateDir, until } from "./common.mjs";

export const LEG = process.env.PELVORN_E2E_LEG || "stand_in";
const LEGS = ["stand_in", "cdp"];
if (!LEGS.includes(LEG)) throw new Error(`PELVORN_E2E_LEG is ${LEG}; it must be one of ${LEGS.join(", ")}`);
const leg = await import(`./${LEG}.mjs`);

const STAND_IN = Symbol("needs the stand-ins");

/** The test options of a test that needs the stand-ins: skipped, with the reason, on the other leg. */
export const needsStandIn = (why) => (LEG === "stand_in" ? { [STAND_IN]: why } : { skip: `needs the stand-ins: ${why}` });

/** node:test's test, whose body may reach the stand-ins only when its options say `needsStandIn`. */
export function test(name, options, fn) {
  if (typeof options === "function") [options, fn] = [{}, options];
  const standIn = options[STAND_IN] !== undefined;
  return nodeTest.test(name, options, (t) => runMarked(standIn, () => fn(t)));
}

/**
 * One run of pelvorn.exe with `args` after its name. `standIn` holds the
 * stand-ins' start switches (runtime: false, faults: see relay.mjs); only
 * a test marked `needsStandIn` may pass them.
 *
 * The program answers:
 *   view(label, ms)              the view whose page carries that bridge label, once its page is up
 *   invoke(view, command, args)  the page's own invoke, without a user gesture: {ok} or {error}
 *   evaluate(view, expression)   runs it in the page, without a user gesture; awaits a promise
 *   untilPage(view, expression)  polls it in the page until it is truthy
 *   click(view, selector)        the user's trusted click
 *   untilClosed(view, ms)        resolves once the view's page is closed
 *   isOpen(view)                 whether the view's page is still open
 *   output, exitCode, exit(ms)   what it printed; its end
 *   runtimeVersion               what the runtime calls its version (the shell's shell_version)
 *   stop()                       ends it and everything the leg started for it
 *   standIn                      the stand-ins' own side (the relay): marked tests only
 * A view has `id`, `label` and `url()`.
 */
export const startProgram = ({ args = [], standIn } = {}) => leg.startProgram({ args, standIn });

/** Starts `name` of the program's folder with `args`: a Windows process of the program's machine. */
export const spawnApp = (name, args = [], options = {}) => leg.spawnApp(path.join(appDir(), name), args.map(String), options);

/**
 * The firewall's rules of the program's machine:
 * {name, dir, action, enabled, program, profiles, grouping, description}.
 * On the stand-in leg each also says `addedBy` ("com" or "netsh"): that
 * field is the stand-ins' own.
 */
export const firewallRules = () => leg.firewallRules();

/** The addresses the system's browser was handed, in order. */
export const openedUrls = () => leg.openedUrls();

/** The stand-ins' own files: `firewallCalls()`, the stand-in firewall's call log lines. */
export const standInFiles = leg.standInFiles;

/**
 * The program's windows as a second process of its desktop sees them
 * (win_probe.exe): `windows`, `watch MS TITLE`, `close TITLE`, `hit TITLE
 * DX DY`. Resolves with its JSON answer.
 */
export function winProbe(...args) {
  return new Promise((resolve, reject) => {
    const child = spawnApp("win_probe.exe", args, { cwd: appDir(), stdio: ["ignore", "pipe", "pipe"] });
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
