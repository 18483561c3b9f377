// The main window as the Windows user gets it: its page from the program's
// own origin with the program's types and content security policy, the
// bridge and a command's round trip to the Windows collector and store,
// events to the page's listeners, an unknown command refused.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { LIMIT, needsStandIn, ORIGIN, screenDpi, startProgram, test, until } from "../driver/index.mjs";

let program, main;
before(async () => {
  program = await startProgram();
  main = await program.view("main");
});
after(() => program?.stop());

describe("the main page", () => {
  test("comes from the program's origin, at the screen's scale", async () => {
    assert.ok(main.url().startsWith(ORIGIN), main.url());
    assert.equal(await program.evaluate(main, "devicePixelRatio"), screenDpi() / 96, "the page's scale is the screen's DPI");
  });

  test("fills the bounds the program gave it, at its window's DPI", needsStandIn("the bounds the runtime was given"), async () => {
    const record = program.standIn.record(main);
    const size = await program.evaluate(main, "[innerWidth, innerHeight]");
    assert.ok(record.bounds && record.bounds.width > 0, "the program gave the page its bounds");
    assert.deepEqual(size, [Math.round(record.bounds.width / record.scale), Math.round(record.bounds.height / record.scale)]);
    assert.equal(record.scale, screenDpi() / 96, "the page's scale is the prefix's DPI");
  });

  test("every request of the page is answered by the program, with its type", needsStandIn("the relay's log of requests"), async () => {
    await program.untilPage(main, "document.fonts.status === 'loaded' && document.readyState === 'complete'");
    const served = program.standIn.events.filter((e) => e.t === "resource" && e.view === main.id);
    const types = [
      [/\/(index\.html)?$/, /^text\/html/],
      [/\.js$/, /javascript/],
      [/\.css$/, /^text\/css/],
      [/\.woff2$/, /^font\/woff2/],
      [/\.svg$/, /^image\/svg\+xml/],
    ];
    assert.ok(served.some((e) => e.uri.endsWith(".js")), "a script was served");
    for (const e of served) {
      assert.equal(e.status, 200, e.uri);
      const rule = types.find(([path]) => path.test(new URL(e.uri).pathname));
      if (rule) assert.match(e.headers["content-type"] ?? "", rule[1], e.uri);
    }
    const unserved = program.standIn.events.filter((e) => e.t === "unserved" && e.view === main.id);
    assert.deepEqual(unserved.map((e) => e.uri), []);
  });

  test("the document carries the program's content security policy, and nothing breaks it",
       needsStandIn("the relay's log of responses and console lines"), async () => {
    const document = program.standIn.events.find((e) => e.t === "resource" && e.view === main.id);
    assert.match(document.headers["content-security-policy"] ?? "", /default-src/);
    // Chromium enforces it: an inline script the policy does not allow never runs.
    await program.evaluate(main, `(() => { const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true"; document.head.appendChild(s); })()`);
    assert.equal(await program.evaluate(main, "window.__inlineRan === true"), false);
    const violations = program.standIn.events.filter(
      (e) => e.t === "console" && e.view === main.id && /Content Security Policy/i.test(e.text) && !/__inlineRan/.test(e.text));
    const errors = program.standIn.events.filter((e) => e.t === "pageerror" && e.view === main.id);
    assert.deepEqual(errors.map((e) => e.text), []);
    assert.ok(violations.length <= 1, violations.map((e) => e.text).join("\n"));
  });

  test("has the keyboard from the start: the window's focus reaches it once its controller came",
       needsStandIn("the runtime's log of focus moves"), async () => {
    // The window takes the keyboard before its controller exists; the page
    // must get it then, or Tab and the page's keys go to the host window
    // until the user clicks into it.
    await program.standIn.waitFor((e) => e.t === "focus" && e.view === main.id, LIMIT, "the keyboard moved into the main page");
  });

  test("draws the Dashboard from the program's answers", async () => {
    // The application is built behind the update check's screen: what the
    // user sees is the Dashboard only once the check let it through.
    await program.untilPage(main, "/Dashboard/i.test(document.body.innerText)", LIMIT);
    const text = await program.evaluate(main, "document.body.innerText");
    assert.doesNotMatch(text, /Checking .* for updates/i);
  });
});

describe("the bridge", () => {
  test("carries a command to the Windows collector and its answer back", needsStandIn("the relay's socket"), async () => {
    // The collector sees the program's own socket to the relay.
    const port = program.standIn.port;
    const row = await until(async () => {
      const r = await program.invoke(main, "list_connections", { limit: 500 });
      return r.ok?.find((c) => c.remotePort === port && /pelvorn\.exe$/i.test(c.processName ?? ""));
    }, LIMIT, "the program's own connection in list_connections");
    assert.equal(row.remoteIp, "127.0.0.1");
  });

  test("answers the shell's own command with the runtime's version", async () => {
    assert.deepEqual(await program.invoke(main, "plugin:app|shell_version"), { ok: program.runtimeVersion });
  });

  test("refuses a command the program does not know", async () => {
    const r = await program.invoke(main, "no_such_command");
    assert.match(r.error ?? "", /no_such_command not found/);
  });

  test("hands the program's events to the page's listeners", async () => {
    await program.evaluate(main, `window.__seen = [];
      window.__PELVORN__.listen("notifications-enabled-changed", (p) => window.__seen.push(p)); true`);
    assert.ok((await program.invoke(main, "set_notifications_enabled", { enabled: false })).ok !== undefined);
    assert.ok((await program.invoke(main, "set_notifications_enabled", { enabled: true })).ok !== undefined);
    await program.untilPage(main, "window.__seen.length >= 2");
    assert.deepEqual(await program.evaluate(main, "window.__seen"), [false, true]);
  });

  test("is in the page's first document: the program waited for it before it navigated",
       needsStandIn("the relay's log of the program's calls"), async () => {
    const mine = program.standIn.events.filter((e) => e.view === main.id);
    const script = mine.findIndex((e) => e.t === "script");
    const navigate = mine.findIndex((e) => e.t === "navigate");
    assert.ok(script >= 0 && navigate > script, mine.map((e) => e.t).join(", "));
  });

  test("leaves the browser's own keys off (reload, find, print, history)", needsStandIn("the settings the runtime was given"), () => {
    const { settings } = program.standIn.record(main);
    assert.equal(settings.AreBrowserAcceleratorKeysEnabled, false);
    assert.equal(settings.AreDevToolsEnabled, false);
  });

  test("is the page's only way in: a page script cannot replace it", async () => {
    const r = await program.evaluate(main, `(() => { try { window.__PELVORN__ = null; } catch {} return typeof window.__PELVORN__.invoke; })()`);
    assert.equal(r, "function");
  });
});
