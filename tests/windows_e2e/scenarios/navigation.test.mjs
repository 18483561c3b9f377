// The page never leaves the program's origin and never opens a window of
// its own: what the page's scripts try is refused quietly, and only what
// the user asks for (a click on an external link) goes to the system's
// browser.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { LIMIT, needsStandIn, openedUrls, ORIGIN, startProgram, test, until } from "../driver/index.mjs";

let program, main;
before(async () => {
  program = await startProgram();
  main = await program.view("main");
});
after(() => program?.stop());

const addLink = (id, href, target = "") =>
  program.evaluate(main, `(() => { const a = document.createElement("a"); a.id = ${JSON.stringify(id)};
    a.href = ${JSON.stringify(href)}; ${target ? `a.target = ${JSON.stringify(target)};` : ""} a.textContent = "external";
    a.style.cssText = "position:fixed;left:8px;top:8px;z-index:2147483647;background:#fff;padding:6px";
    document.body.appendChild(a); return true; })()`);
const removeLink = (id) => program.evaluate(main, `document.getElementById(${JSON.stringify(id)}).remove()`);

test("a script's navigation away is refused and the page stays", needsStandIn("the relay's log of navigations"), async () => {
  await program.evaluate(main, `window.__stayed = true; location.href = "https://example.com/by-script"; true`);
  const asked = await program.standIn.waitFor((e) => e.t === "navstart" && e.uri === "https://example.com/by-script",
    LIMIT, "the program being asked about the navigation");
  assert.equal(asked.user, false);
  assert.equal(asked.cancel, true);
  assert.ok(main.url().startsWith(ORIGIN), main.url());
  assert.equal(await program.evaluate(main, "window.__stayed === true"), true, "the same document, not a reload");
});

test("a script's new window is refused: no window stays", needsStandIn("the relay's log of new windows"), async () => {
  await program.evaluate(main, `window.open("https://example.com/popup", "_blank"); true`);
  const asked = await program.standIn.waitFor((e) => e.t === "newwindow" && e.uri === "https://example.com/popup",
    LIMIT, "the program being asked about the new window");
  assert.equal(asked.user, false);
  assert.equal(asked.handled, true);
  await until(() => program.standIn.context.pages().every((p) => !p.url().startsWith("https://example.com/")), LIMIT,
    "the popup gone");
});

test("the user's click on an external link opens it in the system's browser", async () => {
  await addLink("plain", "https://example.com/clicked");
  await program.click(main, "#plain");
  await until(() => openedUrls().includes("https://example.com/clicked"), LIMIT, "the address at the system's browser");
  assert.ok(main.url().startsWith(ORIGIN));
  await removeLink("plain");
});

test("the click was asked about as the user's and cancelled", needsStandIn("the relay's log of navigations"), async () => {
  const asked = await program.standIn.waitFor((e) => e.t === "navstart" && e.uri === "https://example.com/clicked",
    LIMIT, "the program being asked about the click");
  assert.deepEqual([asked.user, asked.cancel], [true, true]);
});

test("the user's click on a link to a new window opens it in the system's browser", async () => {
  await addLink("blank", "https://example.com/new-window", "_blank");
  await program.click(main, "#blank");
  await until(() => openedUrls().includes("https://example.com/new-window"), LIMIT, "the address at the system's browser");
  await removeLink("blank");
});

test("nothing a script tried reached the system's browser", async () => {
  // Every earlier step has finished: the clicks' addresses are there.
  assert.deepEqual(openedUrls().filter((u) => !["https://example.com/clicked", "https://example.com/new-window"].includes(u)), []);
});
