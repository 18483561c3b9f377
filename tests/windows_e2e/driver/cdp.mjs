// The driver's second leg: pelvorn.exe on a Windows machine with the real
// WebView2 runtime and the real firewall, its pages reached over the
// runtime's remote debugging port. Not built yet; what each part needs is
// written where it goes, and docs/decisions/testing.md says how the leg is
// run. Until then every call that needs the runtime or the firewall fails
// with the reason, and the tests marked `needsStandIn` are skipped.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { stateDir } from "./common.mjs";

function notYet(what, needs) {
  return new Error(`the cdp leg cannot ${what} yet: it needs ${needs} (see tests/windows_e2e/driver/cdp.mjs)`);
}

// Windows programs run as they are: the runner is a Windows machine.
export function spawnApp(exe, args, options) {
  return spawn(exe, args, options);
}

// The browser's recorder (url_recorder.exe registered as the open command
// of http, https and mailto, as scripts/wine-e2e registers it in a prefix)
// writes here; the runner's set-up registers it and names the folder.
export const openedUrls = () => {
  const file = path.join(stateDir(), "opened.log");
  return existsSync(file) ? readFileSync(file, "utf8").split(/\r?\n/).filter(Boolean) : [];
};

export function firewallRules() {
  // Get-NetFirewallRule -Group Pelvorn with its application filter, as
  // JSON from powershell.exe: Name, Direction (1 in, 2 out), Action (2
  // allow, 4 block), Enabled, Program, Profile (the bit mask; Any is
  // 2147483647), Group, Description. Reading needs no elevation; the
  // program's writes do (below).
  throw notYet("read the firewall's rules", "powershell.exe's Get-NetFirewallRule mapped to the rule fields");
}

export const standInFiles = {
  firewallCalls() {
    throw new Error("the firewall's call log is the stand-ins' own: mark the test needsStandIn");
  },
};

export async function startProgram({ standIn }) {
  if (standIn) throw new Error("the stand-ins' start switches on the cdp leg: mark the test needsStandIn");
  // What the start needs, in order:
  // 1. pelvorn.exe from PELVORN_E2E_APP with the SDK's WebView2Loader.dll
  //    beside it, started by spawnApp with
  //    WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--remote-debugging-port=<free port>
  //    (the program passes no environment options, so the runtime reads
  //    the variable) and PELVORN_NO_MESSAGE_BOX=1; from an elevated
  //    runner, so the firewall is written in-process as under wine and no
  //    consent prompt stops a sync.
  // 2. playwright-core's chromium.connectOverCDP("http://127.0.0.1:<port>"),
  //    retried until the runtime listens; a view is a page of its contexts
  //    whose url starts with the program's origin, found by its bridge
  //    label, as the stand-in leg finds it.
  // 3. evaluate, invoke and untilPage through a CDP session of the page
  //    (Runtime.evaluate with userGesture false, as the relay does:
  //    Playwright's own evaluation hands the page a user activation);
  //    click through the page's click (trusted input); untilClosed on the
  //    page's "close" event.
  // 4. runtimeVersion from GetAvailableCoreWebView2BrowserVersionString's
  //    source: the runtime's "pv" value under
  //    HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}.
  // 5. stop: the browser connection closed, then the program's process
  //    tree ended (taskkill /T /F /PID), since the runtime's processes are
  //    its children.
  throw notYet("start the program", "a Windows runner with the WebView2 runtime and playwright-core");
}
