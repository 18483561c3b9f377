// The program's windows on the desktop, as a second process of the prefix
// sees them (win_probe.exe): a start for the tray shows nothing, the main
// window and a widget stored off every screen open on the screen, Alt+F4 on
// the toast overlay only hides it. Also run at 150 % (wine_e2e_desktop_150).
import assert from "node:assert/strict";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { LIMIT, START_LIMIT, startProgram, stateDir, test, until, winProbe } from "../driver/index.mjs";

const inside = (rect, area) =>
  rect[0] >= area[0] && rect[1] >= area[1] && rect[2] <= area[2] && rect[3] <= area[3];

async function windowTitled(title) {
  const seen = await winProbe("windows");
  return { seen, window: seen.windows.find((w) => w.title === title) };
}

test("started for the tray, the main window never shows nor takes the foreground", async () => {
  const started = path.join(stateDir(), "watch.started"), stop = path.join(stateDir(), "watch.stop");
  rmSync(started, { force: true });
  rmSync(stop, { force: true });
  const watching = winProbe("watch", START_LIMIT - 10_000, "Pelvorn");
  await until(() => existsSync(started), START_LIMIT, "the probe's watch");
  const program = await startProgram({ args: ["--tray"] });
  try {
    await until(() => /Pelvorn: system tray ready/.test(program.output), START_LIMIT, "the end of setup");
    await program.view("main");  // its page is made too, hidden
    writeFileSync(stop, "");
    const seen = await watching;
    assert.ok(seen.seen, "the probe never found the main window");
    assert.equal(seen.everVisible, false, "the main window showed during start-up");
    assert.equal(seen.everForeground, false);
    assert.match(program.output, /Pelvorn: started in tray \(background monitoring\)/);
  } finally {
    writeFileSync(stop, "");
    await program.stop();
  }
});

test("the main window and a widget stored on a screen that is gone open inside the work area", async () => {
  const program = await startProgram();
  try {
    const main = await program.view("main");
    const { seen, window } = await until(async () => {
      const r = await windowTitled("Pelvorn");
      return r.window?.visible ? r : null;
    }, LIMIT, "the main window shown");
    const work = seen.monitors[0].work;
    // All of it, so its top edge (the page's title bar, the only place to
    // drag it by) and its window buttons are on screen.
    assert.ok(inside(window.rect, work), `main at ${window.rect} on a work area of ${work}`);

    assert.ok((await program.invoke(main, "save_desktop_widget_position", { id: "traffic", x: 5000, y: 200 })).ok !== undefined);
    assert.ok((await program.invoke(main, "set_desktop_widget_enabled", { id: "traffic", enabled: true })).ok !== undefined);
    const widget = await until(async () => {
      const r = await windowTitled("Pelvorn \u00b7 Traffic");
      return r.window?.visible ? r.window : null;
    }, LIMIT, "the traffic widget shown");
    assert.ok(inside(widget.rect, work), `widget at ${widget.rect} on a work area of ${work}`);
    // The stored place is left as the user (or the lost screen) left it.
    const listed = await program.invoke(main, "list_desktop_widgets");
    const traffic = (listed.ok?.widgets ?? listed.ok).find((w) => w.id === "traffic");
    assert.equal(traffic.x, 5000);
  } finally {
    await program.stop();
  }
});

test("Alt+F4 on the shown toast overlay only hides it; the next toast shows it again", async () => {
  const program = await startProgram();
  try {
    await program.view("main");
    const overlay = await program.view("notifications");
    // The overlay's page hides its window once its first load finds no
    // toast: a toast raised before that is hidden again by the page.
    await program.untilPage(overlay, "document.documentElement.dataset.ready === 'ok'");
    const raise = async () => {
      assert.ok((await program.invoke(overlay, "sync_notification_overlay", { count: 1 })).ok !== undefined);
      return until(async () => (await windowTitled("Pelvorn Notifications")).window?.visible, LIMIT, "the overlay shown");
    };
    await raise();
    // A click on a toast makes the overlay the active window; then the keys.
    const closed = await winProbe("close", "Pelvorn Notifications");
    assert.equal(closed.visible, false, "the keys did nothing");
    // Looked at again from a new process, a while later: hidden, not gone.
    const after = (await windowTitled("Pelvorn Notifications")).window;
    assert.ok(after, "the overlay window was destroyed");
    assert.equal(after.visible, false);
    assert.ok(program.isOpen(overlay), "its page was closed");
    await raise();
    assert.equal(program.exitCode, undefined);
  } finally {
    await program.stop();
  }
});
