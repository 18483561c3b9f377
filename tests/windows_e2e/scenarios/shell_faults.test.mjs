// What the user sees when the runtime fails the program after start-up
// began: a page the runtime refuses to make ends in the fatal stop; a
// crashed page is made again, with a line on stderr; a main page that
// keeps crashing ends in the fatal stop; a page that is only busy is waited
// for.
import assert from "node:assert/strict";
import { LIMIT, needsStandIn, startProgram, test, until } from "../driver/index.mjs";

// A refusal comes seconds after the start; this bounds a start on a loaded machine.
const STOP_LIMIT = 90_000;

// The main page after a crash: a new document whose bridge answers.
async function pageAfterCrash(program, crashed) {
  return until(async () => {
    const v = await program.view("main", LIMIT);
    if (v.id === crashed.id && !program.isOpen(v)) return null;
    const fresh = await program.evaluate(v, "window.__beforeCrash !== true").catch(() => false);
    return fresh && (await program.invoke(v, "plugin:app|shell_version")).ok ? v : null;
  }, LIMIT, "a working main page after the crash");
}

async function crash(program, v) {
  await program.evaluate(v, "window.__beforeCrash = true");
  program.standIn.crash(v);
  await program.standIn.waitFor((e) => e.t === "crashed" && e.view === v.id, LIMIT, "the crash");
}

test("the runtime refuses to make the main window's page: the fatal stop", needsStandIn("a runtime that refuses"), async () => {
  const program = await startProgram({ standIn: { faults: { refuseControllers: true } } });
  try {
    assert.equal(await program.exit(STOP_LIMIT), 101, program.output);
    assert.match(program.output, /error while running Pelvorn: the page of window main: CreateCoreWebView2Controller failed \(HRESULT 0x80004005\)/);
    assert.ok(program.standIn.events.some((e) => e.t === "create-refused"), "the runtime was asked and refused");
  } finally {
    await program.stop();
  }
});

test("a crashed main page is made again; a second crash within a minute is the fatal stop",
     needsStandIn("the relay's crash and its log"), async () => {
  const program = await startProgram();
  try {
    const first = await program.view("main");
    await crash(program, first);
    const second = await pageAfterCrash(program, first);
    assert.match(program.output, /the page of window main stopped \(the render process exited\); it is loaded again/);
    assert.equal(program.exitCode, undefined, "the program goes on");
    // The window still has the keyboard: its new page gets it.
    await program.standIn.waitFor((e) => e.t === "focus" && e.view === second.id, LIMIT, "the keyboard moved into the new page");
    // The new page is a working page: the Dashboard draws again.
    await program.untilPage(second, "/Dashboard/i.test(document.body.innerText)");

    await crash(program, second);
    assert.equal(await program.exit(STOP_LIMIT), 101, program.output);
    assert.match(program.output, /error while running Pelvorn: the page of window main keeps stopping/);
  } finally {
    await program.stop();
  }
});

test("a busy main page is waited for: it keeps its document and the program runs on",
     needsStandIn("the runtime's unresponsive reports, raised at will"), async () => {
  const program = await startProgram();
  try {
    const main = await program.view("main");
    await program.evaluate(main, "window.__beforeBusy = true");
    // A busy spell of 12 s, reported every 3 s.
    await program.standIn.unresponsive(main);
    await until(() => /the page of window main does not respond; waiting for it/.test(program.output), LIMIT,
                "the program's line about the wait");
    assert.equal(program.exitCode, undefined, program.output);
    assert.equal(await program.evaluate(main, "window.__beforeBusy === true"), true, "the page was loaded again");
    assert.ok((await program.invoke(main, "plugin:app|shell_version")).ok);
    assert.doesNotMatch(program.output, /keeps stopping|it is loaded again/);
  } finally {
    await program.stop();
  }
});
