/// <reference types="vite/client" />
import landText from "world-atlas/land-110m.json?raw";
import { geoContains, geoPath } from "d3-geo";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CountryStat } from "../src/bridge/types";
import { countryCentre } from "../src/components/countryCentres";
import { decodeLand, LAND_ASSET } from "../src/components/land";
import { mapMarkers, mapProjection, projectPoint, WorldMap, type WorldMapProps } from "../src/components/WorldMap";
import { stubLandFetch, type LandAnswer } from "./landFetch";
import { fakeReducedMotion } from "./reducedMotion";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.unstubAllGlobals();
});

const stat = (country: string, countryCode: string, connectionCount: number, domainCount = 1): CountryStat => ({
  country, countryCode, connectionCount, domainCount,
});

describe("country centres", () => {
  it.each([
    ["DE", [10, 51]],
    ["de", [10, 51]],
    ["uS", [-98, 39]],
    ["NZ", [174, -41]],
    ["AR", [-64, -34]],
    ["LO", null],
    ["—", null],
    ["", null],
    ["USA", null],
    ["XX", null],
    [null, null],
    [undefined, null],
  ] as const)("%s gives %j", (code, centre) => {
    expect(countryCentre(code)).toEqual(centre);
  });
});

describe("projection", () => {
  it.each([
    [[0, 0], [480, 240]],
    [[-180, 90], [0, 0]],
    [[180, -90], [960, 480]],
    [[10, 51], [506.67, 104]],
    [[-98, 39], [218.67, 136]],
    [[174, -41], [944, 349.33]],
  ] as const)("%j lands at %j", (lonLat, [x, y]) => {
    const [px, py] = projectPoint(lonLat);
    expect(px).toBeCloseTo(x, 1);
    expect(py).toBeCloseTo(y, 1);
  });
});

describe("markers", () => {
  it("a single country with 12 connections is at full intensity with radius 14", () => {
    const [m] = mapMarkers([stat("Germany", "de", 12)]);
    expect(m).toMatchObject({ country: "Germany", code: "DE", intensity: 1, r: 14 });
    expect(m.x).toBeCloseTo(506.67, 1);
    expect(m.y).toBeCloseTo(104, 5);
  });

  it("scales by the busiest row, skips codes without a centre and never divides by zero", () => {
    const rows = [stat("United States", "US", 20), stat("Local", "LO", 30), stat("Atlantis", "—", 9), stat("Japan", "JP", 5)];
    // "Local" is the peak (30) even though it has no marker.
    expect(mapMarkers(rows).map((m) => [m.code, m.r])).toEqual([["US", 4 + (20 / 30) * 10], ["JP", 4 + (5 / 30) * 10]]);
    expect(mapMarkers([stat("Japan", "JP", 0)]).map((m) => m.r)).toEqual([4]);
  });
});

describe("land outline", () => {
  it("the shipped asset decodes to land that holds the continents and not the oceans, inside the view box", () => {
    const land = decodeLand(JSON.parse(landText));
    for (const [lon, lat] of [[10, 51], [-98, 39], [134, -25], [25, -29], [0, -85]]) {
      expect(geoContains(land, [lon, lat]), `${lon},${lat}`).toBe(true);
    }
    for (const [lon, lat] of [[-30, 0], [-150, 20], [80, -30], [0, 89]]) {
      expect(geoContains(land, [lon, lat]), `${lon},${lat}`).toBe(false);
    }
    const path = geoPath(mapProjection());
    const [[x0, y0], [x1, y1]] = path.bounds(land);
    expect(x0).toBeCloseTo(0, 0);
    expect(x1).toBeCloseTo(960, 0);
    expect(y0).toBeGreaterThanOrEqual(0);
    expect(y1).toBeCloseTo(480, 0);
    expect(path(land)).not.toContain("NaN");
  });

  it.each([
    ["null", null],
    ["an array", []],
    ["GeoJSON", { type: "FeatureCollection", features: [] }],
    ["a topology without land", { type: "Topology", arcs: [], objects: { countries: { type: "GeometryCollection", geometries: [] } } }],
    ["land that is no collection", { type: "Topology", arcs: [], objects: { land: { type: "Polygon", arcs: [[0]] } } }],
  ])("refuses %s", (_name, json) => {
    expect(() => decodeLand(json)).toThrow(/land outline/);
  });
});

describe("world map drawing", () => {
  const rows = [stat("Germany", "DE", 12), stat("United States", "US", 6), stat("Local", "LO", 3)];

  async function draw(over: Partial<WorldMapProps> = {}, answer?: LandAnswer) {
    const fetch = stubLandFetch(answer);
    const props: WorldMapProps = { rows, selected: null, hovered: null, onSelect: vi.fn(), onHover: vi.fn(), ...over };
    view = await mountView(<WorldMap {...props} />, {});
    return { v: view, fetch, props };
  }
  const svg = (v: View) => v.root.querySelector("svg[role=img]")!;
  const marker = (v: View, country: string) => v.root.querySelector(`.world-map-marker[data-country="${country}"]`)!;

  it("draws the outline from the asset and marks the selected and the hovered country", async () => {
    const { v, fetch } = await draw({ selected: "Germany", hovered: "United States" });
    expect(fetch.mock.calls.map((c) => c[0])).toEqual([LAND_ASSET]);
    expect(svg(v).getAttribute("aria-label")).toBe("World map of connection destinations");
    expect(svg(v).getAttribute("viewBox")).toBe("0 0 960 480");
    expect(v.root.querySelector(".world-map-land")!.getAttribute("d")).toMatch(/^M480,240L480,213\.33\d*L506\.66\d*/);
    expect(v.root.querySelector(".world-map-graticule")!.getAttribute("d")).toMatch(/^M/);
    expect(v.text()).not.toContain("Loading map…");
    // Local has no centre: two markers, both active, labelled by their codes.
    expect([...v.root.querySelectorAll(".world-map-marker.active")].map((m) => m.textContent)).toEqual(["DE", "US"]);
    const core = marker(v, "United States").querySelector(".world-map-core")!;
    expect([core.getAttribute("r"), core.getAttribute("fill")]).toEqual(["9", "#5eead4"]);
    expect(marker(v, "United States").querySelector("text")!.getAttribute("y")).toBe(String(136 - 9 - 7));
    expect(marker(v, "Germany").querySelector(".world-map-halo")!.classList.contains("world-map-pulse")).toBe(true);
  });

  it("an inactive marker is dimmed by its intensity and does not pulse", async () => {
    const { v } = await draw({ selected: "Germany" });
    const halo = marker(v, "United States").querySelector(".world-map-halo")!;
    expect(halo.getAttribute("opacity")).toBe(String(0.45 + 0.5 * 0.4));
    expect(halo.getAttribute("r")).toBe(String(2.4 * 9));
    expect(halo.classList.contains("world-map-pulse")).toBe(false);
    expect(marker(v, "United States").querySelector(".world-map-core")!.getAttribute("fill")).toBe("#2dd4bf");
    expect(marker(v, "United States").querySelector("text")).toBeNull();
  });

  it.each([
    ["steps an active marker's pulse", false, true],
    ["holds it still when the system asks for reduced motion", true, false],
  ])("%s", async (_name, reduced, stepped) => {
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduced && query === "(prefers-reduced-motion: reduce)" }));
    const { v } = await draw({ selected: "Germany" });
    await v.advance(1_000);
    expect(svg(v).hasAttribute("data-step")).toBe(stepped);
  });

  it("follows a change of the reduced-motion setting while the map is shown", async () => {
    const setting = fakeReducedMotion(false);
    const { v } = await draw({ selected: "Germany" });
    await v.advance(1_000);
    expect(svg(v).hasAttribute("data-step")).toBe(true);
    await v.act(() => setting.set(true));
    expect(svg(v).hasAttribute("data-step")).toBe(false);
    await v.act(() => setting.set(false));
    expect(svg(v).hasAttribute("data-step")).toBe(true);
  });

  it.each([
    ["a 404", { status: 404 }],
    ["a failed request", new TypeError("Failed to fetch")],
    ["a file that is no topology", { status: 200, body: { type: "FeatureCollection" } }],
  ] as const)("after %s says the outline failed and still draws the equator and markers", async (_name, answer) => {
    const { v } = await draw({}, answer);
    expect(v.text()).toContain("Map outline failed to load");
    expect(v.root.querySelector(".world-map-land, .world-map-graticule")).toBeNull();
    expect(v.root.querySelector("line")!.getAttribute("stroke-dasharray")).toBe("4 6");
    expect(v.root.querySelectorAll(".world-map-marker")).toHaveLength(2);
  });

  it("says the map is loading until the outline arrives", async () => {
    let release: (value: unknown) => void = () => {};
    vi.stubGlobal("fetch", vi.fn(() => new Promise((r) => (release = r))));
    view = await mountView(<WorldMap rows={rows} selected={null} hovered={null} onSelect={() => {}} onHover={() => {}} />, {});
    expect(view.text()).toContain("Loading map…");
    expect(view.root.querySelectorAll(".world-map-marker")).toHaveLength(2);
    await view.act(() => release({ ok: true, status: 200, json: async () => ({}) }));
    expect(view.text()).toContain("Map outline failed to load");
  });

  it("pointing at a marker hovers its country, leaving clears it, a click selects it", async () => {
    const { v, props } = await draw();
    const m = marker(v, "United States");
    await v.act(() => m.dispatchEvent(new MouseEvent("mouseenter")));
    expect(props.onHover).toHaveBeenLastCalledWith("United States");
    await v.act(() => m.dispatchEvent(new MouseEvent("mouseleave")));
    expect(props.onHover).toHaveBeenLastCalledWith(null);
    // SVG elements have no click(): a bubbling click from the core, as a pointer sends it.
    await v.act(() => m.querySelector(".world-map-core")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(props.onSelect).toHaveBeenCalledWith("United States");
  });
});
