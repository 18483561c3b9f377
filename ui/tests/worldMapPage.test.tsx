import { afterEach, describe, expect, it, vi } from "vitest";
import type { CountryStat } from "../src/bridge/types";
import { WorldMapPage } from "../src/pages/WorldMap";
import { stubLandFetch } from "./landFetch";
import type { Handler } from "./mockBridge";
import { deferred, mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.unstubAllGlobals();
});

const stat = (country: string, countryCode: string, connectionCount: number, domainCount: number): CountryStat => ({
  country, countryCode, connectionCount, domainCount,
});
const ROWS = [
  stat("Germany", "de", 24, 7),
  stat("United States", "US", 12, 1200),
  stat("Local", "LO", 3, 2),
  stat("Atlantis", "—", 1, 1),
];

async function mount(handlers: Record<string, Handler> = {}) {
  stubLandFetch();
  view = await mountView(<WorldMapPage />, { get_geo_summary: () => ROWS, ...handlers });
  return view;
}
const figure = (v: View, label: string) => v.root.querySelector(`[data-figure="${label}"] .figure-value`)!.textContent;
const pill = (v: View) => v.root.querySelector("[data-testid=geo-pill]")?.textContent?.trim() ?? null;
const strip = (v: View) => v.root.querySelector("[data-testid=geo-strip]")?.textContent ?? null;
const listRow = (v: View, country: string) => v.root.querySelector<HTMLElement>(`.geo-row[data-country="${country}"]`)!;
const selectedRows = (v: View) => [...v.root.querySelectorAll(".geo-row.selected")].map((r) => r.getAttribute("data-country"));
const activeMarkers = (v: View) => [...v.root.querySelectorAll(".world-map-marker.active")].map((m) => m.textContent);
const pointer = (v: View, el: Element, type: "mouseenter" | "mouseleave") => v.act(() => el.dispatchEvent(new MouseEvent(type)));

describe("world map page", () => {
  it("asks for 40 countries, sums them, ranks them and focuses the first", async () => {
    const v = await mount();
    expect(v.calls("get_geo_summary")).toEqual([{ limit: 40 }]);
    expect(figure(v, "Countries")).toBe("4");
    expect(figure(v, "Connections")).toBe("40");
    expect(figure(v, "Unique hosts")).toBe((1210).toLocaleString());
    expect([...v.root.querySelectorAll(".geo-row")].map((r) => r.textContent)).toEqual([
      "1🇩🇪Germany247 hosts",
      "2🇺🇸United States121200 hosts",
      "3⌂Local32 hosts",
      "4⌂Atlantis11 hosts",
    ]);
    // Bars follow the share of the busiest country, never thinner than 6 %.
    expect([...v.root.querySelectorAll<HTMLElement>(".geo-bar-fill")].map((b) => b.style.width)).toEqual([
      "100%", "50%", "12.5%", "6%",
    ]);
    expect(selectedRows(v)).toEqual(["Germany"]);
    expect(pill(v)).toBe("🇩🇪 Germany");
    expect(strip(v)).toBe("🇩🇪Germany24 connections7 hosts100% of peak");
    // Local and Atlantis have no centre: listed, but not on the map.
    expect(v.root.querySelectorAll(".world-map-marker")).toHaveLength(2);
    expect(activeMarkers(v)).toEqual(["DE"]);
    expect(v.find("a", "DNS Activity")!.getAttribute("href")).toBe("#/dns");
  });

  it("a hovered country takes the pill and the strip while the list keeps the selected one", async () => {
    const v = await mount();
    await pointer(v, listRow(v, "United States"), "mouseenter");
    expect(pill(v)).toBe("🇺🇸 United States");
    expect(strip(v)).toBe("🇺🇸United States12 connections1200 hosts50% of peak");
    expect(selectedRows(v)).toEqual(["Germany"]);
    expect(activeMarkers(v)).toEqual(["DE", "US"]);
    await pointer(v, listRow(v, "United States"), "mouseleave");
    expect(pill(v)).toBe("🇩🇪 Germany");
    expect(activeMarkers(v)).toEqual(["DE"]);
  });

  it("a click on a marker or on a row selects its country", async () => {
    const v = await mount();
    const us = v.root.querySelector(".world-map-marker[data-country='United States'] .world-map-core")!;
    await v.act(() => us.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(selectedRows(v)).toEqual(["United States"]);
    expect(strip(v)).toContain("12 connections");
    await v.click(listRow(v, "Atlantis"));
    expect(selectedRows(v)).toEqual(["Atlantis"]);
    expect(strip(v)).toBe("⌂Atlantis1 connections1 hosts4% of peak");
    expect(activeMarkers(v)).toEqual([]);
  });

  it("polls every 20 s, keeps a selection that is still listed and falls back to the first row", async () => {
    let rows = ROWS;
    const v = await mount({ get_geo_summary: () => rows });
    await v.click(listRow(v, "United States"));
    rows = [stat("Japan", "JP", 50, 3), ...ROWS];
    await v.advance(19_999);
    expect(v.calls("get_geo_summary")).toHaveLength(1);
    await v.advance(1);
    expect(v.calls("get_geo_summary")).toHaveLength(2);
    expect(selectedRows(v)).toEqual(["United States"]);
    expect(strip(v)).toContain("24% of peak");
    rows = [stat("Japan", "JP", 50, 3), stat("France", "FR", 5, 1)];
    await v.advance(20_000);
    expect(selectedRows(v)).toEqual(["Japan"]);
    expect(pill(v)).toBe("🇯🇵 Japan");
  });

  it("Refresh loads again and is marked disabled while a load runs", async () => {
    const pending = deferred<CountryStat[]>();
    let answer: () => unknown = () => ROWS;
    const v = await mount({ get_geo_summary: () => answer() });
    const refresh = v.find("button", "Refresh")!;
    answer = () => pending.promise;
    await v.click(refresh);
    expect(v.calls("get_geo_summary")).toHaveLength(2);
    expect(refresh.getAttribute("aria-disabled")).toBe("true");
    expect(refresh.querySelector("svg")!.getAttribute("class")).toBe("spin");
    await v.act(() => pending.resolve([stat("Japan", "JP", 2, 1)]));
    expect(refresh.getAttribute("aria-disabled")).toBe("false");
    expect(figure(v, "Countries")).toBe("1");
  });

  it("a failed load empties the map and the list and shows why, until a load succeeds", async () => {
    let fail: unknown = "get_geo_summary failed";
    const v = await mount({ get_geo_summary: () => (fail ? Promise.reject(fail) : ROWS) });
    expect(v.root.querySelector("[data-testid=geo-error]")!.textContent).toBe("Geo summary unavailable: get_geo_summary failed — start the program with its native side: scripts/run");
    expect(v.root.querySelector("svg[role=img]")).toBeNull();
    expect(v.root.querySelectorAll(".geo-row")).toHaveLength(0);
    expect(v.text()).toContain("No geo data yet. Outbound traffic with resolved domains will light up the map.");

    fail = new Error("bridge down");
    await v.advance(20_000);
    expect(v.root.querySelector("[data-testid=geo-error]")!.textContent).toBe("bridge down");

    fail = null;
    await v.advance(20_000);
    expect(v.root.querySelector("[data-testid=geo-error]")).toBeNull();
    expect(v.root.querySelector("svg[role=img]")).not.toBeNull();
  });

  it("shows 'Mapping destinations…' during the first load and the empty text after an empty answer", async () => {
    const pending = deferred<CountryStat[]>();
    const v = await mount({ get_geo_summary: () => pending.promise });
    expect(v.text()).toContain("Mapping destinations…");
    expect(pill(v)).toBeNull();
    await v.act(() => pending.resolve([]));
    expect(v.text()).not.toContain("Mapping destinations…");
    expect(v.text()).toContain("No geo data yet.");
    expect(v.root.querySelector("svg[role=img]")).toBeNull();
    expect(figure(v, "Connections")).toBe("0");
  });
});
