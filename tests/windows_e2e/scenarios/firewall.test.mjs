// The firewall as the program itself writes it (in-process: under wine it
// counts as elevated): a block rule through COM, lockdown with its
// block-all rules through netsh, back to allow-all with those removed, and
// every write verified.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { firewallRules, needsStandIn, standInFiles, startProgram, test } from "../driver/index.mjs";

const NOTEPAD = "C:\\windows\\system32\\notepad.exe";
let program, main;
before(async () => {
  program = await startProgram();
  main = await program.view("main");
});
after(() => program?.stop());

const pelvornRules = () => firewallRules().filter((r) => r.name.startsWith("Pelvorn-"));
const brief = (rules) => rules.map((r) => [r.name, r.dir, r.action, r.enabled, r.program]).sort();
// Which of the program's two ways wrote each rule (the stand-ins tell).
const writers = () => Object.fromEntries(pelvornRules().map((r) => [r.name, r.addedBy]));
// The sync result of a command answering [settings-or-rule, result].
const result = (answer) => {
  assert.ok(answer.ok, JSON.stringify(answer));
  return Array.isArray(answer.ok) ? answer.ok[1] : answer.ok;
};

test("blocking an application writes its rule and verifies it", async () => {
  const synced = result(await program.invoke(main, "set_app_firewall_rule", {
    processName: "notepad.exe", executablePath: NOTEPAD, inbound: "ask", outbound: "block", elevateIfNeeded: true,
  }));
  assert.equal(synced.syncState, "synced", synced.message);
  assert.match(synced.message, /verified 1\/1/);
  const rules = pelvornRules();
  assert.deepEqual(brief(rules), [["Pelvorn-path_c__windows_system32_notepad_exe-out", "out", "block", true, NOTEPAD]]);
  assert.equal(rules[0].grouping, "Pelvorn");
  assert.equal(rules[0].profiles, 2147483647);
});

test("lockdown writes allow rules for the program itself and block rules for every program (the blocks win)", async () => {
  const synced = result(await program.invoke(main, "set_firewall_settings", { mode: "lockdown", profile: "home" }));
  assert.equal(synced.syncState, "synced", synced.message);
  assert.match(synced.message, /verified 5\/5/);
  const rules = brief(pelvornRules());
  const self = rules.filter(([name]) => name.startsWith("Pelvorn-lockdown-allow-self"));
  assert.equal(self.length, 2, JSON.stringify(rules));
  for (const [, , action, enabled, programPath] of self) {
    assert.deepEqual([action, enabled], ["allow", true]);
    assert.match(programPath, /\\pelvorn\.exe$/i);
  }
  assert.deepEqual(rules.filter(([name]) => name.startsWith("Pelvorn-lockdown-block")), [
    ["Pelvorn-lockdown-block-in", "in", "block", true, ""],
    ["Pelvorn-lockdown-block-out", "out", "block", true, ""],
  ]);
  assert.ok(rules.some(([name]) => name.endsWith("notepad_exe-out")), "the application's rule stays");
});

test("the rules of programs go through COM, the block-all rules through netsh", needsStandIn("which way wrote each rule"), () => {
  assert.deepEqual(writers(), {
    "Pelvorn-lockdown-allow-self-in": "com",
    "Pelvorn-lockdown-allow-self-out": "com",
    "Pelvorn-lockdown-block-in": "netsh",
    "Pelvorn-lockdown-block-out": "netsh",
    "Pelvorn-path_c__windows_system32_notepad_exe-out": "com",
  });
});

test("back to allow-all removes the lockdown rules and keeps the application's", async () => {
  const synced = result(await program.invoke(main, "set_firewall_settings", { mode: "allow_all", profile: "home" }));
  assert.equal(synced.syncState, "synced", synced.message);
  assert.deepEqual(brief(pelvornRules()).map(([name]) => name), ["Pelvorn-path_c__windows_system32_notepad_exe-out"]);
});

test("the lockdown rules are removed both ways the program removes", needsStandIn("the firewall's call log"), () => {
  // COM, and netsh for what COM missed.
  const calls = standInFiles.firewallCalls();
  assert.ok(calls.some((l) => l.includes("INetFwRules::Remove Pelvorn-lockdown-block-out")));
  assert.ok(calls.some((l) => l.includes("netsh advfirewall firewall delete rule name=Pelvorn-lockdown-block-out")));
});
