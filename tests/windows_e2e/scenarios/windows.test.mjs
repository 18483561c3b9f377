// The program's other windows: the notification overlay and a desktop
// widget, each with a page of its own on the program's origin and its own
// bridge label; a widget that is switched off closes its page.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { LIMIT, ORIGIN, Program, until } from "./bed.mjs";

let program, main;
before(async () => {
  program = await Program.start();
  main = await program.view("main");
});
after(() => program?.stop());

test("the notification overlay has its own page and label", async () => {
  const overlay = await program.view("notifications");
  assert.notEqual(overlay.id, main.id);
  assert.ok(overlay.page.url().startsWith(ORIGIN), overlay.page.url());
});

test("a desktop widget opens in its own window with its own page, and closes when switched off", async () => {
  const listed = await program.invoke(main, "list_desktop_widgets");
  const widgets = listed.ok?.widgets ?? listed.ok ?? [];
  assert.ok(Array.isArray(widgets) && widgets.length > 0, JSON.stringify(listed));
  const id = widgets[0].id;
  assert.ok((await program.invoke(main, "set_desktop_widget_enabled", { id, enabled: true })).ok !== undefined);
  const widget = await program.view(`widget-${id}`, LIMIT);
  assert.ok(widget.page.url().startsWith(ORIGIN), widget.page.url());
  assert.ok(widget.bounds.width > 0 && widget.bounds.width < main.bounds.width, JSON.stringify(widget.bounds));
  // Its bridge is its own: a command from the widget is answered there.
  assert.deepEqual(await program.invoke(widget, "plugin:app|shell_version"), { ok: "0.0.0.0 stand-in" });

  assert.ok((await program.invoke(main, "set_desktop_widget_enabled", { id, enabled: false })).ok !== undefined);
  await program.relay.waitFor((e) => e.t === "closed" && e.view === widget.id, LIMIT, "the widget's page closed");
  assert.ok(widget.page.isClosed());
  // The main window goes on.
  assert.deepEqual(await program.invoke(main, "plugin:app|shell_version"), { ok: "0.0.0.0 stand-in" });
});

test("a hidden or minimised window's page is hidden too, and shown with the window", async () => {
  const visibility = () => program.relay.events.filter((e) => e.t === "visible" && e.view === main.id).map((e) => e.on);
  const before = visibility().length;
  const steps = [["plugin:window|hide", false], ["plugin:window|show", true], ["plugin:window|minimize", false]];
  for (const [command, on] of steps) {
    const answer = await program.invoke(main, command);
    assert.ok(answer.ok !== undefined, `${command}: ${JSON.stringify(answer)}`);
    await until(() => visibility().slice(before).at(-1) === on, LIMIT, `the page ${on ? "shown" : "hidden"} after ${command}`);
    // The document itself hears it (the front end stops its polls while hidden).
    await program.untilPage(main, `document.visibilityState === "${on ? "visible" : "hidden"}"`);
  }
});
