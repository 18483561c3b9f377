// Start-up without a usable runtime: the program stops with its fatal
// message and exit code instead of leaving a window without a page, also
// when the runtime never finishes starting.
import assert from "node:assert/strict";
import { needsStandIn, startProgram, test } from "../driver/index.mjs";

test("no runtime installed: the fatal stop names the missing runtime", needsStandIn("a machine without the runtime"), async () => {
  const program = await startProgram({ standIn: { runtime: false } });
  try {
    assert.equal(await program.exit(), 101);
    assert.match(program.output, /error while running Pelvorn/);
    assert.match(program.output, /WebView2 runtime is missing or cannot be started \(HRESULT 0x80070002\)/);
  } finally {
    await program.stop();
  }
});

test("a runtime that never finishes starting: the fatal stop names the runtime after 30 s",
     needsStandIn("a runtime that never starts"), async () => {
  const program = await startProgram({ standIn: { faults: { silentEnvironment: true } } });
  try {
    assert.equal(await program.exit(), 101, program.output);
    assert.match(program.output, /error while running Pelvorn: the Microsoft Edge WebView2 runtime did not start within 30 s/);
    assert.ok(program.standIn.events.some((e) => e.t === "hello"), "the program asked the runtime");
  } finally {
    await program.stop();
  }
});
