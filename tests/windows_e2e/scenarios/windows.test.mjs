// The program's other windows: the notification overlay and a desktop
// widget, each with a page of its own on the program's origin and its own
// bridge label; a widget that is switched off closes its page.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { LIMIT, ORIGIN, startProgram, test } from "../driver/index.mjs";

let program, main;
before(async () => {
  program = await startProgram();
  main = await program.view("main");
});
after(() => program?.stop());

test("the notification overlay has its own page and label", async () => {
  const overlay = await program.view("notifications");
  assert.notEqual(overlay.id, main.id);
  assert.ok(overlay.url().startsWith(ORIGIN), overlay.url());
});

test("a desktop widget opens in its own window with its own page, and closes when switched off", async () => {
  const listed = await program.invoke(main, "list_desktop_widgets");
  const widgets = listed.ok?.widgets ?? listed.ok ?? [];
  assert.ok(Array.isArray(widgets) && widgets.length > 0, JSON.stringify(listed));
  const id = widgets[0].id;
  assert.ok((await program.invoke(main, "set_desktop_widget_enabled", { id, enabled: true })).ok !== undefined);
  const widget = await program.view(`widget-${id}`, LIMIT);
  assert.ok(widget.url().startsWith(ORIGIN), widget.url());
  // Both lay out at the same scale: CSS widths compare as the windows' do.
  const [widgetWidth, mainWidth] = [await program.evaluate(widget, "innerWidth"), await program.evaluate(main, "innerWidth")];
  assert.ok(widgetWidth > 0 && widgetWidth < mainWidth, `widget ${widgetWidth} px wide, main ${mainWidth} px`);
  // Its bridge is its own: a command from the widget is answered there.
  assert.deepEqual(await program.invoke(widget, "plugin:app|shell_version"), { ok: program.runtimeVersion });

  assert.ok((await program.invoke(main, "set_desktop_widget_enabled", { id, enabled: false })).ok !== undefined);
  await program.untilClosed(widget, LIMIT);
  assert.ok(!program.isOpen(widget));
  // The main window goes on.
  assert.deepEqual(await program.invoke(main, "plugin:app|shell_version"), { ok: program.runtimeVersion });
});

test("a hidden or minimised window's page is hidden too, and shown with the window", async () => {
  const steps = [["plugin:window|hide", false], ["plugin:window|show", true], ["plugin:window|minimize", false]];
  for (const [command, on] of steps) {
    const answer = await program.invoke(main, command);
    assert.ok(answer.ok !== undefined, `${command}: ${JSON.stringify(answer)}`);
    // The document hears it (the front end stops its polls while hidden);
    // under the stand-ins only the controller's visibility sets its state.
    await program.untilPage(main, `document.visibilityState === "${on ? "visible" : "hidden"}"`, LIMIT);
  }
});
