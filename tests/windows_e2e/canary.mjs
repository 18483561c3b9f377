// The canary: a scenario run passes only when the call logs show that the
// program really used the stand-ins. Wine's own firewall COM class and
// netsh claim success and do nothing, and a program that never loaded the
// stand-in runtime could pass a check that only looks for an absence.
//
//   node canary.mjs SCENARIO STATE_DIR     exit 1 with the reasons when a use is missing
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

// What each scenario file must leave in the logs of the state folder.
const PAGE = { log: "webview2.log", holds: "CreateCoreWebView2Controller", why: "the program made no page on the stand-in runtime" };
const LOADER = { log: "webview2.log", holds: "GetAvailableCoreWebView2BrowserVersionString", why: "the program never asked the stand-in loader for a runtime" };
const COM = { log: "calls.log", holds: "DllGetClassObject NetFwPolicy2", why: "COM never loaded the stand-in firewall policy" };
const NETSH = { log: "calls.log", holds: "netsh advfirewall firewall", why: "the stand-in netsh.exe never ran" };
const BROWSER = { log: "opened.log", holds: "https://", why: "the stand-in browser was never handed an address" };

export const USES = {
  shell: [PAGE],
  navigation: [PAGE, BROWSER],
  windows: [PAGE],
  startup: [LOADER],
  shell_faults: [PAGE],
  firewall: [PAGE, COM, NETSH],
  firewall_pipe: [COM, NETSH],
  desktop: [PAGE],
};

function read(dir, log) {
  const file = path.join(dir, log);
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

/** The reasons the run does not count; empty when it does. */
export function problems(scenario, dir) {
  const uses = USES[scenario];
  if (!uses) return [`no canary entry for the scenario file ${scenario}: add what it must use`];
  const found = [];
  for (const use of uses) {
    if (!read(dir, use.log).includes(use.holds)) found.push(`${use.why} (no "${use.holds}" in ${use.log})`);
  }
  // A strict stub that was called is a gap in the stand-in, whatever passed.
  for (const log of ["webview2.log", "calls.log"]) {
    for (const line of read(dir, log).split("\n")) {
      if (line.includes("unimplemented: ")) found.push(`${log}: ${line.trim()}`);
    }
  }
  return found;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [scenario, dir] = process.argv.slice(2);
  const found = problems(scenario, dir);
  for (const p of found) console.log(`canary: ${scenario}: ${p}`);
  if (found.length === 0) console.log(`canary: ${scenario}: the stand-ins were used`);
  process.exit(found.length ? 1 : 0);
}
