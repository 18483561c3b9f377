// What moves on its own costs a few frames, not a frame every display
// refresh: every endless animation of every window is drawn in held steps,
// none is left to the SVG animation elements, the turning globe waits for
// its turns on a timer rather than on display frames, and a hidden window
// holds every animation where it stands. Run by CTest through pelvorn-browser-harness.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { answerCommand, ROUTES, Session, setHidden, waitForData } from "./harness.mjs";

const session = new Session();
before(() => session.start());
after(() => session.stop());
afterEach(() => session.closePages());

const WIDGETS = ["traffic", "graph", "apps", "network", "security", "system", "dns", "alerts", "worldmap", "ipglobe"];
// The public address with a place, so the IP globe draws its marker and halo.
const LOCATED = {
  localIp: "192.168.1.42", wanIp: "203.0.113.7", city: "Berlin", region: "Berlin", country: "Germany",
  countryCode: "DE", continent: "Europe", latitude: 52.5, longitude: 13.4, lookedUpAt: 0,
};

// The endless animations of the page, with the timing their element draws them with.
const endless = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations === Infinity)
      .map((a) => {
        const target = a.effect.target;
        return {
          name: a.animationName ?? "?",
          on: String(target?.getAttribute?.("class") ?? target?.tagName),
          timing: getComputedStyle(target).animationTimingFunction,
          state: a.playState,
        };
      }),
  );
const smil = (page) => page.evaluate(() => document.querySelectorAll("animate, animateTransform, animateMotion, set").length);
const stepped = (timing) => /^(steps\(|step-(start|end)$)/.test(timing);

// Every window the program opens, at rest once its data is there.
const WINDOWS = [
  ...ROUTES.map((r) => ({ name: r.path, open: () => session.openMain(r.path), ready: r.ready })),
  { name: "notifications", open: () => session.open("notifications") },
  ...WIDGETS.map((kind) => ({
    name: `widget-${kind}`,
    open: async () => {
      const opened = await session.open(`widget-${kind}`);
      await opened.page.locator(".pelvorn-widget-live").waitFor();
      return opened;
    },
  })),
];

describe("endless animations cost a few frames a cycle", () => {
  for (const w of WINDOWS) {
    test(`${w.name}: every endless animation at rest is drawn in held steps`, async () => {
      const { page, errors } = await w.open();
      if (w.ready) await waitForData(page, w.ready);
      // The refresh icon turns only while a load runs (a poll may be under way): not an animation at rest.
      const smooth = (await endless(page)).filter((a) => a.name !== "spin" && !stepped(a.timing));
      assert.deepEqual(smooth, [], "an endless animation drawn smoothly is composited on every display frame");
      assert.equal(await smil(page), 0, "SVG animation elements run on every display frame");
      assert.deepEqual(errors, []);
    });
  }

  test("the IP globe's halo pulses in held steps and the globe turns without asking for display frames", async () => {
    const page = await session.context.newPage();
    (session.pages ??= []).push(page);
    await answerCommand(page, "get_network_addresses", LOCATED);
    await page.clock.install();
    // Counts the display frames the page asks for.
    await page.addInitScript(() => {
      const ask = window.requestAnimationFrame.bind(window);
      window.__frames = 0;
      window.requestAnimationFrame = (fn) => {
        window.__frames += 1;
        return ask(fn);
      };
    });
    const url = new URL("index.html", session.server.url);
    url.search = new URLSearchParams({ label: "widget-ipglobe", token: session.server.token }).toString();
    await page.goto(url.href);
    // The outline is in once its loading text is gone; the canvas is drawn with it.
    await page.locator(".wg-globe-canvas").waitFor();
    await page.locator(".wg-globe-svg text").waitFor({ state: "detached" });
    await page.locator(".wg-globe-marker").waitFor({ state: "attached" });
    const halo = (await endless(page)).filter((a) => a.on.includes("wg-globe-halo"));
    assert.equal(halo.length, 1, "the halo pulses");
    assert.ok(stepped(halo[0].timing), `the halo is drawn in held steps: ${halo[0].timing}`);

    const before = await page.evaluate(() => window.__frames);
    const picture = () => page.locator(".wg-globe-canvas").evaluate((c) => c.toDataURL());
    const first = await picture();
    await page.clock.runFor(10_000);
    const asked = (await page.evaluate(() => window.__frames)) - before;
    // 36 turns in 10 s, and no display frame asked for: each one asked for keeps the engine's display
    // link ticking for a third of a second, longer than the wait between two turns.
    assert.equal(asked, 0, `frames asked for in 10 s: ${asked}`);
    assert.notEqual(await picture(), first, "the globe still turns");
  });
});

describe("a hidden window holds its animations", () => {
  const cases = [
    { name: "a widget", open: () => session.open("widget-traffic") },
    { name: "the World Map page", open: () => session.openMain("/world-map"), ready: "[data-testid=geo-pill]" },
  ];
  for (const c of cases) {
    test(`${c.name}: hidden, every animation is paused; shown, they run again`, async () => {
      const { page, errors } = await c.open();
      if (c.ready) await waitForData(page, c.ready);
      await page.waitForFunction(() => document.getAnimations().length > 0);
      await setHidden(page, true);
      const hidden = await endless(page);
      assert.ok(hidden.length > 0);
      assert.deepEqual(hidden.filter((a) => a.state !== "paused"), [], "nothing runs while hidden");
      await setHidden(page, false);
      assert.deepEqual((await endless(page)).filter((a) => a.state !== "running"), [], "shown again, the animations run");
      assert.deepEqual(errors, []);
    });
  }
});
