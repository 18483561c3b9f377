// What moves on its own costs a frame when it changes, not a frame every
// display refresh: no window runs an endless animation at rest (a timer
// switches the pulses' held looks, in step with the wall clock), none is
// left to the SVG animation elements, the turning globe waits for its turns
// on a timer rather than on display frames, and a hidden window holds every
// pulse where it stands. Run by CTest through pelvorn-browser-harness.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { answerCommand, LIMIT, ROUTES, Session, setHidden, waitForData } from "./harness.mjs";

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

// The endless animations of the page.
const endless = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations === Infinity)
      .map((a) => ({ name: a.animationName ?? "?", on: String(a.effect.target?.getAttribute?.("class") ?? a.effect.target?.tagName) })),
  );
const smil = (page) => page.evaluate(() => document.querySelectorAll("animate, animateTransform, animateMotion, set").length);

// The live dot's cycle (2.2 s) and the world map's (1.8 s) both begin on multiples of this.
const BOTH_CYCLES = 19_800;

/**
 * Opens a window, waits until `ready` says it is drawn, and holds its
 * clock 1 ms after a moment where both cycles begin: the page's timers run
 * from then on only when the test moves the clock on. Counts the display
 * frames the page asks for.
 */
async function openHeld(label, { route = "/", ready = async () => {} } = {}) {
  const page = await session.context.newPage();
  (session.pages ??= []).push(page);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  if (label === "widget-ipglobe") await answerCommand(page, "get_network_addresses", LOCATED);
  await page.clock.install();
  await page.clock.resume();
  await page.addInitScript(() => {
    const ask = window.requestAnimationFrame.bind(window);
    window.__frames = 0;
    window.requestAnimationFrame = (fn) => {
      window.__frames += 1;
      return ask(fn);
    };
  });
  const url = new URL("index.html", session.server.url);
  url.search = new URLSearchParams({ label, token: session.server.token }).toString();
  url.hash = route;
  await page.goto(url.href);
  await page.locator("html[data-loopback=open]").waitFor({ state: "attached" });
  await ready(page);
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(Math.ceil((now + BOTH_CYCLES) / BOTH_CYCLES) * BOTH_CYCLES);
  await page.clock.runFor(1);
  return { page, errors };
}
const lookOf = (page, selector) => page.locator(selector).first().getAttribute("data-step");
const framesAsked = (page) => page.evaluate(() => window.__frames);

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

describe("nothing at rest runs on display frames", () => {
  for (const w of WINDOWS) {
    test(`${w.name}: no endless animation at rest`, async () => {
      const { page, errors } = await w.open();
      if (w.ready) await waitForData(page, w.ready);
      // The refresh icon turns only while a load runs (a poll may be under way): not an animation at rest.
      const running = (await endless(page)).filter((a) => a.name !== "spin");
      assert.deepEqual(running, [], "an endless animation keeps the engine's display clock ticking");
      assert.equal(await smil(page), 0, "SVG animation elements run on every display frame");
      assert.deepEqual(errors, []);
    });
  }

  test("a widget's live dot switches its two looks at each half of its 2.2 s cycle, on a timer", async () => {
    const { page, errors } = await openHeld("widget-traffic", {
      ready: (p) => p.locator(".pelvorn-widget-live[data-step]").waitFor({ state: "attached" }),
    });
    const before = await framesAsked(page);
    const looks = [await lookOf(page, ".pelvorn-widget-live")];
    for (const ms of [1_098, 1, 1_100, 1_100]) {
      await page.clock.runFor(ms);
      looks.push(await lookOf(page, ".pelvorn-widget-live"));
    }
    assert.deepEqual(looks, ["0", "0", "1", "0", "1"]);
    const small = await page.locator(".pelvorn-widget-live").evaluate((e) => getComputedStyle(e).opacity);
    assert.equal(small, "0.65", "the second look is the fainter one");
    assert.equal((await framesAsked(page)) - before, 0, "no display frame asked for");
    assert.deepEqual(errors, []);
  });

  test("the IP globe's halo switches its four looks and the globe turns without asking for display frames", async () => {
    const { page, errors } = await openHeld("widget-ipglobe", {
      ready: async (p) => {
        await p.locator(".wg-globe-turn.shown").waitFor();
        await p.locator(".wg-globe-halo[data-step]").waitFor({ state: "attached" });
      },
    });
    const before = await framesAsked(page);
    const picture = () => page.locator(".wg-globe-turn.shown").getAttribute("data-turn");
    const first = await picture();
    const looks = [await lookOf(page, ".wg-globe-halo")];
    for (let i = 0; i < 4; i++) {
      await page.clock.runFor(550);
      looks.push(await lookOf(page, ".wg-globe-halo"));
    }
    assert.deepEqual(looks, ["0", "1", "2", "3", "0"]);
    await page.clock.runFor(10_000);
    // 36 turns in 10 s, and no display frame asked for: each one asked for keeps the engine's display
    // link ticking for a third of a second, longer than the wait between two turns.
    const asked = (await framesAsked(page)) - before;
    assert.equal(asked, 0, `frames asked for in 12 s: ${asked}`);
    assert.notEqual(await picture(), first, "the globe still turns");
    assert.deepEqual(errors, []);
  });
});

describe("a hidden window holds its pulses", () => {
  const cases = [
    { name: "a widget", label: "widget-traffic", pulse: ".pelvorn-widget-live", shownLook: "1" },
    { name: "the World Map page", label: "main", route: "/world-map", pulse: ".world-map", shownLook: "3" },
  ];
  for (const c of cases) {
    test(`${c.name}: hidden, the pulse keeps its look; shown, it takes the look of the moment`, async () => {
      const { page, errors } = await openHeld(c.label, {
        route: c.route,
        ready: (p) => p.locator(`${c.pulse}[data-step]`).waitFor({ state: "attached" }),
      });
      assert.equal(await lookOf(page, c.pulse), "0");
      await setHidden(page, true);
      await page.clock.runFor(1_500);
      assert.equal(await lookOf(page, c.pulse), "0", "nothing changes while hidden");
      await setHidden(page, false);
      assert.equal(await lookOf(page, c.pulse), c.shownLook, "shown, the look of 1.5 s into the cycle");
      assert.deepEqual(errors, []);
    });
  }
});

/**
 * Sets the system's reduced-motion setting and waits until the page has
 * heard of the change (the engine tells a page on its next rendering
 * update, in real time, whatever the page's clock), then lets the page's
 * clock run 1 ms so what the change started runs.
 */
async function setReducedMotion(page, reduce) {
  const heard = await page.evaluate(() => {
    if (window.__motionChanges === undefined) {
      window.__motionChanges = 0;
      matchMedia("(prefers-reduced-motion: reduce)").addEventListener("change", () => (window.__motionChanges += 1));
    }
    return window.__motionChanges;
  });
  await page.emulateMedia({ reducedMotion: reduce ? "reduce" : "no-preference" });
  const until = Date.now() + LIMIT;
  while ((await page.evaluate(() => window.__motionChanges)) === heard) {
    assert.ok(Date.now() < until, "the page never heard of the change");
    await new Promise((r) => setTimeout(r, 20));
  }
  await page.clock.runFor(1);
}

describe("reduced motion holds everything still and follows the setting", () => {
  const cases = [
    { name: "a widget's live dot", label: "widget-traffic", pulse: ".pelvorn-widget-live" },
    { name: "the IP globe's halo", label: "widget-ipglobe", pulse: ".wg-globe-halo" },
    { name: "the World Map page's marker", label: "main", route: "/world-map", pulse: ".world-map" },
  ];
  for (const c of cases) {
    test(`${c.name}: still while the system asks for reduced motion, stepping again once it does not`, async () => {
      const { page, errors } = await openHeld(c.label, {
        route: c.route,
        ready: (p) => p.locator(`${c.pulse}[data-step]`).waitFor({ state: "attached" }),
      });
      await setReducedMotion(page, true);
      const looks = new Set();
      for (let i = 0; i < 10; i++) {
        await page.clock.runFor(500);
        looks.add((await lookOf(page, c.pulse)) ?? "none");
      }
      assert.equal(looks.size, 1, `one look in 5 s, saw ${[...looks].join(", ")}`);
      await setReducedMotion(page, false);
      for (let i = 0; i < 10; i++) {
        await page.clock.runFor(500);
        looks.add((await lookOf(page, c.pulse)) ?? "none");
      }
      assert.ok(looks.size > 1, "it steps again once the setting is off");
      assert.deepEqual(errors, []);
    });
  }

  test("the IP globe does not turn while the system asks for reduced motion", async () => {
    const { page, errors } = await openHeld("widget-ipglobe", { ready: (p) => p.locator(".wg-globe-dot").waitFor() });
    // Where the marker stands follows each turn at once (the turn's picture comes when it is drawn).
    const marker = () => page.evaluate(() => document.querySelector(".wg-globe-dot")?.getAttribute("style") ?? "behind the globe");
    await setReducedMotion(page, true);
    await page.clock.runFor(600); // a turn under way when it was set has ended
    const held = await marker();
    await page.clock.runFor(5_000);
    assert.equal(await marker(), held, "the globe stands still");
    await setReducedMotion(page, false);
    await page.clock.runFor(5_000);
    assert.notEqual(await marker(), held, "the globe turns again");
    assert.deepEqual(errors, []);
  });
});
