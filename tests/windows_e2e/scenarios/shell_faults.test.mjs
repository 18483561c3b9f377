// What the user sees when the runtime fails the program after start-up
// began: a page the runtime refuses to make ends in the fatal stop; a
// crashed page is made again, and the crash is reported on stderr.
import assert from "node:assert/strict";
import { test } from "node:test";
import { LIMIT, Program, until } from "./bed.mjs";

// The shell's handling of both faults is being built; until it is in, these
// run and report without failing the run.
const PENDING = "the shell neither stops on a page the runtime refuses nor makes a crashed page again yet";
// A refusal comes seconds after the start; this bounds a start on a loaded machine.
const STOP_LIMIT = 90_000;

test("the runtime refuses to make the main window's page: the fatal stop", { todo: PENDING }, async () => {
  const program = await Program.start({ faults: { refuseControllers: true } });
  try {
    assert.equal(await program.exit(STOP_LIMIT), 101, program.output);
    assert.match(program.output, /error while running Pelvorn/);
    assert.ok(program.relay.events.some((e) => e.t === "create-refused"), "the runtime was asked and refused");
  } finally {
    await program.stop();
  }
});

test("a crashed page is made again and the crash is reported", { todo: PENDING }, async () => {
  const program = await Program.start();
  try {
    const before = await program.view("main");
    await program.evaluate(before, "window.__beforeCrash = true");
    program.relay.crash(before);
    await program.relay.waitFor((e) => e.t === "crashed" && e.view === before.id, LIMIT, "the crash");
    // A working page again: the bridge answers, in a new document.
    const after = await until(async () => {
      const v = await program.view("main", LIMIT);
      const fresh = await program.evaluate(v, "window.__beforeCrash !== true").catch(() => false);
      return fresh && (await program.invoke(v, "plugin:app|shell_version")).ok ? v : null;
    }, LIMIT, "a working main page after the crash");
    assert.ok(after);
    await until(() => /main/i.test(program.output) && /(crash|fail)/i.test(program.output), LIMIT, "a line on stderr");
    assert.equal(program.exitCode, undefined, "the program goes on");
  } finally {
    await program.stop();
  }
});
