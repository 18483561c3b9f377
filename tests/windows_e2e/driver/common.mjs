// What the driver's interface and both of its legs share: the program's
// origin, the time limits, the folders the runner names, the wait, and
// whether the running test is marked as one that needs the stand-ins.
import { AsyncLocalStorage } from "node:async_hooks";

export const ORIGIN = "https://pelvorn.localhost/";
// Generous: a wine start on a loaded machine takes tens of seconds.
export const START_LIMIT = 120_000;
export const LIMIT = 30_000;

/** The program's folder: pelvorn.exe, the helper, pipe_probe.exe, win_probe.exe. */
export const appDir = () => required("PELVORN_E2E_APP");
/** The folder the probes and the browser's recorder write to, as a path of this process. */
export const stateDir = () => required("PELVORN_E2E_STATE");
/** The screen's DPI the program runs at (96 is 100 %, 144 is 150 %). */
export const screenDpi = () => Number(process.env.PELVORN_E2E_DPI) || 96;

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (scripts/wine-e2e sets it; see driver/index.mjs)`);
  return value;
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


const marked = new AsyncLocalStorage();

/** Runs `fn` as the body of a test that is (or is not) marked as needing the stand-ins. */
export const runMarked = (standIn, fn) => marked.run(standIn, fn);

/** Throws unless the running test is marked as needing the stand-ins: `what` is theirs alone. */
export function standInOnly(what) {
  if (marked.getStore() !== true) throw new Error(`${what} is the stand-ins' own: mark the test with needsStandIn(why)`);
}

/** Whether the running test is marked as needing the stand-ins. */
export const isMarked = () => marked.getStore() === true;
