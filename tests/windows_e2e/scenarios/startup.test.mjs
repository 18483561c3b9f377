// Start-up without a usable runtime: the program stops with its fatal
// message and exit code instead of leaving a window without a page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Program } from "./bed.mjs";

test("no runtime installed: the fatal stop names the missing runtime", async () => {
  const program = await Program.start({ runtime: false });
  try {
    assert.equal(await program.exit(), 101);
    assert.match(program.output, /error while running Pelvorn/);
    assert.match(program.output, /WebView2 runtime is missing or cannot be started \(HRESULT 0x80070002\)/);
  } finally {
    await program.stop();
  }
});
