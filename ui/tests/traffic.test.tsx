import { afterEach, describe, expect, it } from "vitest";
import type { ConnectionRecord } from "../src/bridge/types";
import { nearestIndex, TrafficPage } from "../src/pages/Traffic";
import { hostRows, mockTrafficSeries, protocolRows, trafficViewStore } from "../src/pages/trafficData";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  trafficViewStore.reset();
});

const conn = (over: Partial<ConnectionRecord>): ConnectionRecord => ({
  id: "x", timestamp: 1, pid: 1, processName: "a.exe", localIp: "10.0.0.2", localPort: 1, remoteIp: "203.0.113.1",
  remotePort: 443, protocol: "TCP", direction: "outbound", bytesSent: 0, bytesReceived: 0, domain: null, country: null, ...over,
});
const summary = { downloadBps: 2048, uploadBps: 100, sessionDownloadBytes: 1_048_576, sessionUploadBytes: 10, sampleCount: 9, liveSampler: true };
const samples = [
  { timestamp: Date.parse("2026-03-01T11:59:00Z"), downloadBps: 100, uploadBps: 50 },
  { timestamp: Date.parse("2026-03-01T11:59:30Z"), downloadBps: 300, uploadBps: 150 },
];
const handlers: Record<string, Handler> = {
  list_traffic_samples: () => samples,
  get_traffic_summary: () => summary,
  list_applications: () => [],
  list_connections: () => [],
};

async function mount(over: Record<string, Handler> = {}) {
  view = await mountView(<TrafficPage />, { ...handlers, ...over });
  return view;
}
const figure = (v: View, label: string) => v.root.querySelector(`[data-figure="${label}"]`)!.textContent!.slice(label.length);
const plot = (v: View) => v.root.querySelector<SVGElement>("svg[aria-label='Network traffic chart']")!;

describe("traffic page", () => {
  it("with no samples and no summary draws the 60-point fallback and shows dashes", async () => {
    const v = await mount({ list_traffic_samples: () => [], get_traffic_summary: () => Promise.reject("not built") });
    expect(v.root.querySelector("[data-testid=series-badge]")!.textContent).toBe("chart fallback");
    expect(figure(v, "Downloaded")).toBe("—Waiting for traffic sampler");
    expect(figure(v, "Samples")).toBe("—No sampler samples yet");
    const d = v.root.querySelector("path[data-series=download]")!.getAttribute("d")!;
    expect(d.split(" L")).toHaveLength(60);
  });

  it("a live sampler without samples draws nothing and averages zero", async () => {
    const v = await mount({ list_traffic_samples: () => [] });
    expect(v.root.querySelector("[data-testid=series-badge]")!.textContent).toBe("live");
    expect(v.root.querySelector("path[data-series=download]")!.getAttribute("d")).toBe("");
    expect(v.root.querySelector("[data-testid=chart-down]")!.textContent).toBe("↓ Download 0 B/s");
    expect(figure(v, "Downloaded")).toBe("1.0 MBLive 2.0 KB/s now · session total");
  });

  it("a click pauses on the nearest sample, a double click resumes; Resume clears the selection", async () => {
    const v = await mount();
    expect(v.root.querySelector("[data-testid=chart-down]")!.textContent).toBe("↓ Download 200 B/s"); // the average
    plot(v).getBoundingClientRect = () => ({ left: 0, width: 1000, top: 0, height: 224, right: 1000, bottom: 224, x: 0, y: 0, toJSON: () => ({}) });
    await v.act(() => plot(v).dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 900 })));
    expect(trafficViewStore.get()).toMatchObject({ selectedIndex: 1, paused: true });
    expect(v.root.querySelector("[data-testid=chart-down]")!.textContent).toBe("↓ Download 300 B/s");
    expect(v.root.querySelector("[data-testid=chart-hint]")!.textContent).toContain("Paused at");
    expect(v.root.querySelector("[data-testid=crosshair]")).not.toBeNull();
    expect(v.text()).toContain("Apps (graph paused)");
    const asked = v.calls("list_traffic_samples").length;
    await v.advance(8_000);
    expect(v.calls("list_traffic_samples")).toHaveLength(asked); // paused: no polling

    await v.act(() => plot(v).dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(trafficViewStore.get()).toMatchObject({ selectedIndex: null, paused: false });
    expect(v.calls("list_traffic_samples")).toHaveLength(asked + 1); // resuming fetches at once

    await v.act(() => trafficViewStore.selectIndex(0));
    await v.click(v.find("button", "Resume"));
    expect(trafficViewStore.get()).toMatchObject({ selectedIndex: null, paused: false });
  });

  it("asks for the chosen range and keeps range and view across visits", async () => {
    let v = await mount();
    await v.click(v.find(".range-switch button", "24 hours"));
    expect(v.calls("list_traffic_samples").at(-1)).toEqual({ sinceMs: Date.now() - 86_400_000, maxPoints: 144 });
    await v.click(v.find(".segmented button", "Protocols"));
    v.unmount();
    v = await mount();
    expect(v.calls("list_traffic_samples")[0]).toMatchObject({ maxPoints: 144 });
    expect(v.text()).toContain("Traffic by protocol");
  });

  it("breaks the snapshot down by host and shows a failure in place of the table", async () => {
    const v = await mount({
      list_connections: () => [
        conn({ domain: "Example.COM.", bytesReceived: 100, processName: "b.exe" }),
        conn({ domain: "example.com", bytesReceived: 50, country: "US", processName: "a.exe" }),
        conn({ domain: null, remoteIp: "198.51.100.9", bytesSent: 10 }),
        conn({ domain: "example.com", processName: "a.exe" }),
      ],
    });
    await v.click(v.find(".segmented button", "Domains"));
    const rows = [...v.root.querySelectorAll("[data-testid=breakdown] tbody tr")].map((r) => r.textContent);
    expect(rows[0]).toBe("Example.COMUSa.exe150 B0 B");
    expect(rows[1]).toContain("198.51.100.9review");
    expect(v.root.querySelector("[data-testid=breakdown-subtitle]")!.textContent).toBe("Aggregated from live connection snapshot · 4 sockets");
    v.unmount();

    const failed = await mount({ list_connections: () => Promise.reject("gone") });
    expect(failed.root.querySelector("[data-testid=breakdown]")!.textContent).toContain("Breakdown unavailable");
    await failed.advance(8_000);
    expect(failed.calls("list_connections")).toEqual([{ limit: 800 }, { limit: 800 }]);
  });
});

describe("traffic data", () => {
  it("protocol shares come from connection counts when no bytes moved", () => {
    const rows = protocolRows([conn({ protocol: "udp" }), conn({ protocol: "TCP" }), conn({ protocol: "TCP" }), conn({ protocol: "" })]);
    expect(rows.map((r) => [r.protocol, r.share])).toEqual([["TCP", 50], ["UDP", 25], ["OTHER", 25]]);
  });

  it("the top application of a host is the one with most connections, the first to reach it on a tie", () => {
    const [h] = hostRows([conn({ processName: "b.exe" }), conn({ processName: "a.exe" }), conn({ processName: "a.exe" }), conn({ processName: "b.exe" })]);
    expect(h.processName).toBe("a.exe");
  });

  it.each([
    ["5m", 60], ["30m", 90], ["1h", 120], ["24h", 144], ["7d", 168],
  ] as const)("the fallback for %s has %i points ending now", (range, points) => {
    const s = mockTrafficSeries(range, 1_000_000_000);
    expect(s).toHaveLength(points);
    expect(s.at(-1)!.timestamp).toBe(1_000_000_000);
    expect(s.every((p) => p.downloadBps >= 8_000 && p.uploadBps >= 2_000)).toBe(true);
  });

  it.each([[0, 5, 0], [0.49, 3, 1], [1, 5, 4], [1.4, 5, 4], [-0.2, 5, 0]])("pointer at %s of %i samples picks %i", (f, n, i) =>
    expect(nearestIndex(f, n)).toBe(i));
});
