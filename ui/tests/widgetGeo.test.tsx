import { afterEach, describe, expect, it, vi } from "vitest";
import { WidgetApp } from "../src/widgets/WidgetApp";
import type { LonLat } from "../src/components/countryCentres";
import { arrowTo, dotGrid, dotLayers, dotLight, forgetLandDots, globeCaption, globeTarget, LIGHT_STEPS, spin } from "../src/widgets/IpGlobe";
import { mapCaption } from "../src/widgets/WorldMapWidget";
import { stubLandFetch } from "./landFetch";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  forgetLandDots();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/**
 * A 2D context and paths (jsdom has neither) on canvases of 300 x 150: the
 * arcs of the paths a turn fills are kept as they are filled. A canvas's
 * picture comes back a moment later as a blob, and the blob addresses made
 * and given up are counted.
 */
function recordCanvas() {
  const arcs: { r: number }[] = [];
  class Path {
    arcs: { r: number }[] = [];
    arc(_x: number, _y: number, r: number) {
      this.arcs.push({ r });
    }
    moveTo() {}
    lineTo() {}
    closePath() {}
  }
  vi.stubGlobal("Path2D", Path);
  const ctx = new Proxy(
    {
      fill: (path?: Path) => void arcs.push(...(path?.arcs ?? [])),
      createRadialGradient: () => ({ addColorStop: () => undefined }),
    } as Record<string, unknown>,
    { get: (target, key: string) => target[key] ?? (() => undefined), set: () => true },
  );
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => ctx as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(300);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(150);
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done) => void queueMicrotask(() => done(new Blob())));
  const urls = { made: 0, revoked: new Set<string>() };
  vi.stubGlobal("URL", Object.assign(class extends URL {}, {
    createObjectURL: () => `blob:turn-${++urls.made}`,
    revokeObjectURL: (url: string) => void urls.revoked.add(url),
  }));
  return Object.assign(arcs, { urls });
}
const shownTurn = (v: View) => {
  const shown = v.root.querySelectorAll(".wg-globe-turn.shown");
  expect(shown).toHaveLength(1);
  return shown[0].getAttribute("data-turn");
};
const isDot = (a: { r: number }) => a.r >= 0.9 && a.r <= 1.25;

describe("IP globe geometry", () => {
  it("picks dots from 26 rows, wider apart towards the poles", () => {
    const grid = dotGrid();
    const lats = [...new Set(grid.map((p) => +p[1].toFixed(1)))];
    expect(lats).toHaveLength(26);
    expect(lats[0]).toBe(-56);
    expect(lats[25]).toBe(74);
    const perRow = (lat: number) => grid.filter((p) => +p[1].toFixed(1) === lat).length;
    expect(perRow(1.2)).toBe(66);
    expect(perRow(74)).toBe(27);
    expect(grid.every(([lon]) => lon >= -180 && lon < 180)).toBe(true);
  });

  it.each([
    [{ latitude: 48.1, longitude: 11.6, countryCode: "DE" }, [11.6, 48.1]],
    [{ latitude: null, longitude: 11.6, countryCode: "DE" }, [10, 51]],
    [{ latitude: Number.NaN, longitude: 3, countryCode: "de" }, [10, 51]],
    [{ countryCode: "LO" }, null],
    [{}, null],
  ])("aims at %j", (info, target) => {
    expect(globeTarget(info)).toEqual(target);
  });

  it("puts each land dot at its projected point, sized and faded by its light, one layer per step of light", () => {
    const dots: LonLat[] = [[0, 0], [10, 0], [12, 1], [180, 0], [-90, 45]];
    const project = (p: [number, number]): [number, number] | null => (p[0] === -90 ? null : [p[0] + 100, p[1] + 50]);
    const layers = dotLayers(dots, project, 0);
    expect(layers.map((l) => l.step)).toEqual([...layers.map((l) => l.step)].sort((a, b) => a - b));
    expect(layers.reduce((n, l) => n + l.at.length / 2, 0)).toBe(4); // the unprojected dot is left out
    for (const [lon, lat] of dots.slice(0, 4)) {
      const step = Math.round(dotLight([lon, lat], 0) * LIGHT_STEPS);
      const layer = layers.find((l) => l.step === step)!;
      expect(layer.light).toBe(step / LIGHT_STEPS);
      expect(layer.radius).toBeCloseTo(0.9 + (step / LIGHT_STEPS) * 0.35);
      const at = [...Array(layer.at.length / 2).keys()].map((i) => [layer.at[2 * i], layer.at[2 * i + 1]]);
      expect(at).toContainEqual([lon + 100, lat + 50]);
    }
    // Facing the viewer the dot is full, on the far side it is the faintest.
    expect(layers.at(-1)!.step).toBe(LIGHT_STEPS);
    expect(layers[0].step).toBe(0);
  });

  it("turns by elapsed time on visible frames only, at most every 280 ms", () => {
    let s = spin({ rotation: 20, lastTurn: null }, 1_000, false);
    expect(s).toEqual({ rotation: 20, lastTurn: 1_000 });
    expect(spin(s, 1_279, false)).toBe(s);
    s = spin(s, 1_300, false);
    expect(s.rotation).toBeCloseTo(20 + 300 * 0.045);
    s = spin(s, 5_300, false);
    expect(s.rotation).toBeCloseTo(20 + 620 * 0.045) ;
    s = spin(s, 6_000, true);
    s = spin(s, 60_000, false);
    expect(s.rotation).toBeCloseTo(20 + 620 * 0.045);
    expect(spin({ rotation: 359, lastTurn: 0 }, 300, false).rotation).toBeCloseTo((359 + 13.5) % 360);
  });

  it("lights the side that faces the viewer", () => {
    expect(dotLight([-20, -14], 20)).toBeCloseTo(1);
    expect(dotLight([160, 14], 20)).toBe(0);
  });

  it("points the arrow from outside the rim at the marker", () => {
    const a = arrowTo([100, 20]);
    expect(a.marker[0]).toBeCloseTo(100);
    expect(a.marker[1]).toBeCloseTo(54 - 34 * 0.78);
    expect(a.start[1]).toBeCloseTo(54 - (37.44 + 8));
    expect(a.tip[1]).toBeCloseTo(a.marker[1] - 4.2);
    expect(a.head[0]).toEqual(a.tip);
    expect(a.head[1][1]).toBeCloseTo(a.tip[1] - 5);
    expect(Math.abs(a.head[1][0] - a.head[2][0])).toBeCloseTo(5.6);
  });

  it.each([
    [null, "Locating…"],
    [{ city: "Munich", region: "", country: "Germany", continent: "Europe" }, "Munich · Germany · Europe"],
    [{ continent: "Europe" }, "Europe"],
    [{ wanIp: "203.0.113.9" }, "Resolving location…"],
    [{ localIp: "10.0.0.2" }, "Waiting for WAN…"],
  ])("captions %j as %s", (info, text) => {
    expect(globeCaption(info)).toBe(text);
  });
});

describe("geographic widgets", () => {
  it("the globe marks the country centre and shows both addresses", async () => {
    stubLandFetch();
    const arcs = recordCanvas();
    let info: Record<string, unknown> = { localIp: "10.0.0.2", wanIp: "203.0.113.9", countryCode: "DE", country: "Germany" };
    view = await mountView(<WidgetApp kind="ipglobe" />, { get_network_addresses: () => info }, "widget-ipglobe");
    expect(view.root.querySelector("[data-testid=local-ip]")?.textContent).toBe("10.0.0.2");
    expect(view.root.querySelector("[data-testid=wan-ip]")?.textContent).toBe("203.0.113.9");
    expect(view.root.querySelector("[data-testid=caption]")?.textContent).toBe("🇩🇪 Germany");
    expect(view.root.querySelector(".wg-globe-marker")).not.toBeNull();
    expect(view.root.querySelector(".wg-globe-arrow")).not.toBeNull();
    // The land dots are drawn, and drawn again for a turn not seen before.
    const drawn = arcs.filter(isDot).length;
    expect(drawn).toBeGreaterThan(0);
    const first = shownTurn(view);
    await view.advance(600);
    expect(arcs.filter(isDot).length).toBeGreaterThan(drawn);
    expect(shownTurn(view)).not.toBe(first);
    expect(view.text()).not.toContain("Loading continents");

    info = { localIp: "10.0.0.2", countryCode: "LO" };
    await view.advance(20_000);
    expect(view.root.querySelector(".wg-globe-marker")).toBeNull();
    expect(view.root.querySelector(".wg-globe-arrow")).toBeNull();
    expect(view.root.querySelector("[data-testid=wan-ip]")?.textContent).toBe("—");
  });

  it("a turn that comes round again is shown from its kept picture, and the pictures go with the view", async () => {
    stubLandFetch();
    const arcs = recordCanvas();
    view = await mountView(<WidgetApp kind="ipglobe" />, { get_network_addresses: () => ({ countryCode: "DE" }) }, "widget-ipglobe");
    // 12.6° a turn: after 200 turns (56 s) the globe has been through every turn it will show.
    for (let i = 0; i < 210; i++) await view.advance(280);
    const drawn = arcs.length;
    const made = arcs.urls.made;
    const pictures = view.root.querySelectorAll(".wg-globe-turn").length;
    expect(pictures).toBeGreaterThan(20);
    expect(pictures).toBeLessThanOrEqual(90);
    const seen = new Set<string | null>();
    for (let i = 0; i < 40; i++) {
      await view.advance(280);
      seen.add(shownTurn(view));
    }
    expect(seen.size).toBeGreaterThan(20);
    expect(arcs.length).toBe(drawn);
    expect(arcs.urls.made).toBe(made);
    expect(view.root.querySelectorAll(".wg-globe-turn")).toHaveLength(pictures);
    view.unmount();
    view = undefined;
    expect(arcs.urls.revoked.size).toBe(made);
  });

  it("the globe says when the outline cannot be had, and asks for it once per page", async () => {
    const fetch = stubLandFetch({ status: 404 });
    recordCanvas();
    view = await mountView(<WidgetApp kind="ipglobe" />, { get_network_addresses: () => ({}) }, "widget-ipglobe");
    expect(view.text()).toContain("Map data unavailable");
    view.unmount();
    view = await mountView(<WidgetApp kind="ipglobe" />, { get_network_addresses: () => ({}) }, "widget-ipglobe");
    expect(view.text()).toContain("Map data unavailable");
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("the map caption follows the selection, the hover and the busiest country", async () => {
    stubLandFetch();
    const rows = [
      { country: "Germany", countryCode: "DE", connectionCount: 9, domainCount: 4 },
      { country: "Japan", countryCode: "JP", connectionCount: 2, domainCount: 1 },
    ];
    view = await mountView(<WidgetApp kind="worldmap" />, { get_geo_summary: () => rows }, "widget-worldmap");
    expect(view.calls("get_geo_summary")).toEqual([{ limit: 30 }]);
    const caption = () => view!.root.querySelector("[data-testid=caption]")?.textContent;
    expect(caption()).toBe("🇩🇪 Germany · 9 · 4 domains");
    const japan = view.root.querySelector("[data-country=Japan]")!;
    await view.act(() => japan.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(caption()).toBe("🇯🇵 Japan · 2 · 1 domains");
    await view.act(() => japan.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(caption()).toBe("🇩🇪 Germany · 9 · 4 domains");
    expect(mapCaption([], null, null)).toBe("Waiting for destinations…");
    expect(mapCaption(rows, "France", null)).toBe("Waiting for destinations…");
  });
});
