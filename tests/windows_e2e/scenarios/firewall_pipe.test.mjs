// The firewall through the elevated helper: `pelvorn-helper.exe --serve`
// answering the program's own pipe client. (Under wine every process
// counts as elevated, so the program itself never takes the pipe; the
// probe beside the helper speaks for it with the same client.)
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { appDir, firewallRules, spawnApp, START_LIMIT, test, until } from "../driver/index.mjs";

const NOTEPAD = "C:\\windows\\system32\\notepad.exe";
let helper, helperOutput = "", helperExit;

function probe(mode, input = "") {
  return new Promise((resolve, reject) => {
    const child = spawnApp("pipe_probe.exe", [mode], { cwd: appDir(), stdio: ["pipe", "pipe", "pipe"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    const timer = setTimeout(() => { child.kill("SIGKILL"); reject(new Error(`pipe_probe ${mode} hung:\n${out}`)); }, START_LIMIT);
    child.once("exit", (code) => { clearTimeout(timer); resolve({ code, out }); });
    child.stdin.end(input);
  });
}

async function sync(settings, rules) {
  const r = await probe("sync", `${JSON.stringify(settings)}\n${JSON.stringify(rules)}\n`);
  const line = r.out.split(/\r?\n/).find((l) => l.startsWith("{"));
  assert.ok(line, r.out);
  return JSON.parse(line);
}

const pelvornRules = () => firewallRules().filter((r) => r.name.startsWith("Pelvorn-"));
const notepadBlocked = { id: `path:${NOTEPAD.toLowerCase()}`, processName: "notepad.exe", executablePath: NOTEPAD,
                         inbound: "block", outbound: "block", updatedAt: 1 };

before(() => {
  helper = spawnApp("pelvorn-helper.exe", ["--serve"], { cwd: appDir(), stdio: ["ignore", "pipe", "pipe"] });
  helper.stdout.on("data", (d) => (helperOutput += d));
  helper.stderr.on("data", (d) => (helperOutput += d));
  helperExit = new Promise((resolve) => helper.once("exit", resolve));
});
after(() => { helper.kill("SIGKILL"); });

test("a lockdown sync over the pipe writes and verifies every rule", async () => {
  const r = await sync({ mode: "lockdown", profile: "home" }, [notepadBlocked]);
  assert.equal(r.syncState, "synced", JSON.stringify(r) + helperOutput);
  assert.match(r.message, /wrote 6 rule name\(s\), verified 6\/6/);
  const rules = pelvornRules();
  assert.deepEqual(rules.map((x) => x.name).sort(), [
    "Pelvorn-lockdown-allow-self-in", "Pelvorn-lockdown-allow-self-out", "Pelvorn-lockdown-block-in",
    "Pelvorn-lockdown-block-out", "Pelvorn-path_c__windows_system32_notepad_exe-in",
    "Pelvorn-path_c__windows_system32_notepad_exe-out"]);
  // The helper allows itself: it is the process that keeps the firewall.
  for (const x of rules.filter((x) => x.name.includes("allow-self"))) assert.match(x.program, /\\pelvorn-helper\.exe$/i);
});

test("an allow-all sync over the pipe leaves only what the rules ask for", async () => {
  const r = await sync({ mode: "allowAll", profile: "home" }, [{ ...notepadBlocked, inbound: "ask" }]);
  assert.equal(r.syncState, "synced", JSON.stringify(r));
  assert.deepEqual(pelvornRules().map((x) => [x.name, x.action]), [["Pelvorn-path_c__windows_system32_notepad_exe-out", "block"]]);
});

test("the helper ends when the program asks it to", async () => {
  await probe("stop");
  await until(() => helper.exitCode !== null, START_LIMIT, "the helper's end");
  await helperExit;
});
