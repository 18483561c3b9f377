import { afterEach, describe, expect, it } from "vitest";
import { chartGeometry, DashboardPage, DEV_HINT } from "../src/pages/Dashboard";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
});

const status = {
  platform: "linux", databasePath: "/home/u/.local/share/pelvorn/pelvorn.db", connectionCount: 3, historyCount: 40,
  liveCollector: true, trafficSampler: true, lastRefresh: null, lastTrafficSample: null,
};
const conn = (id: string, threatScore: number | null) => ({ id, threatScore, processName: "p" });
const summary = {
  downloadBps: 1536, uploadBps: 512, sessionDownloadBytes: 153_600, sessionUploadBytes: 0, sampleCount: 2, liveSampler: true,
};
const healthy: Record<string, Handler> = {
  list_traffic_samples: () => [{ timestamp: 1, downloadBps: 1536, uploadBps: 512 }],
  get_traffic_summary: () => summary,
  get_core_status: () => status,
  list_connections: () => [conn("a", 10)],
  get_threat_summary: () => ({ total: 5, safe: 1, low: 1, medium: 0, high: 2, critical: 1, topScore: 90 }),
  get_network_addresses: () => ({ localIp: "192.168.1.5", wanIp: "203.0.113.9" }),
};
const figure = (v: View, label: string) =>
  v.root.querySelector(`[data-figure="${label}"]`)!.textContent!.slice(label.length);

async function mount(handlers: Record<string, Handler>) {
  view = await mountView(<DashboardPage />, { ...healthy, ...handlers });
  return view;
}

describe("dashboard", () => {
  it("shows the figures and the core status of healthy answers", async () => {
    const v = await mount({});
    expect(figure(v, "Download")).toBe("1.5 KB/sSession 150 KB");
    expect(figure(v, "Upload")).toBe("512 B/sSession 0 B");
    expect(figure(v, "Connections")).toBe("1From SQLite core");
    expect(figure(v, "Threats")).toContain("3"); // high + critical of the summary
    expect(figure(v, "WAN IP")).toContain("203.0.113.9");
    const lines = v.root.querySelector("[data-testid=core-status]")!.textContent!;
    expect(lines).toContain("live collector: yes");
    expect(lines).toContain("last refresh: —");
    expect(lines).toContain("db: /home/u/.local/share/pelvorn/pelvorn.db");
    expect(v.text()).toContain("1 samples in window");
    expect(v.calls("list_connections")).toEqual([{ limit: 500 }]);
  });

  it("counts connections scored 60 or more when the threat summary fails", async () => {
    const v = await mount({
      get_threat_summary: () => Promise.reject("not built"),
      list_connections: () => [conn("a", 59), conn("b", 60), conn("c", 91), conn("d", null)],
    });
    expect(figure(v, "Threats").startsWith("2")).toBe(true);
  });

  it("a failed status load leaves dashes and the development hint", async () => {
    const v = await mount({ get_core_status: () => Promise.reject("down") });
    expect(figure(v, "Connections").startsWith("—")).toBe(true);
    expect(figure(v, "Threats").startsWith("—")).toBe(true);
    expect(v.root.querySelector("[data-testid=core-status]")!.textContent).toBe(DEV_HINT);
  });

  it("a sampler that is not live and no samples show dashes and the waiting hint", async () => {
    const v = await mount({
      list_traffic_samples: () => [],
      get_traffic_summary: () => ({ ...summary, liveSampler: false }),
    });
    expect(figure(v, "Download")).toBe("—Waiting for traffic sampler");
    expect(figure(v, "Upload")).toBe("—Waiting for traffic sampler");
    expect(v.text()).toContain("Collecting traffic samples…");
    expect(v.text()).toContain("Waiting for the traffic sampler (starts with the app).");

    const failed = await (view!.unmount(), mount({ get_traffic_summary: () => Promise.reject("x") }));
    expect(figure(failed, "Upload")).toBe("—Waiting for traffic sampler");
  });

  it("polls traffic every 4 s, and not while the window is hidden", async () => {
    const v = await mount({});
    expect(v.calls("list_traffic_samples")).toHaveLength(1);
    const since = v.calls("list_traffic_samples")[0];
    expect(since).toEqual({ sinceMs: Date.now() - 300_000, maxPoints: 120 });
    await v.advance(4_000);
    expect(v.calls("list_traffic_samples")).toHaveLength(2);

    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    await v.advance(12_000);
    expect(v.calls("list_traffic_samples")).toHaveLength(2);
    Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
    await v.advance(4_000);
    expect(v.calls("list_traffic_samples")).toHaveLength(3);
    expect(v.calls("get_traffic_summary")).toHaveLength(3);
  });

  it("without a public address retries six times 2.5 s apart, then every 30 s", async () => {
    const v = await mount({ get_network_addresses: () => ({ localIp: "10.0.0.2", wanIp: null }) });
    const asked = () => v.calls("get_network_addresses").length;
    expect(asked()).toBe(1);
    for (let i = 1; i <= 6; i++) {
      expect(figure(v, "WAN IP")).toContain("Fetching from ipinfo.io…");
      await v.advance(2_500);
      expect(asked()).toBe(1 + i);
    }
    // The early retries are over: the hint no longer says it is fetching.
    expect(figure(v, "WAN IP")).toContain("ipinfo.io not reached — asking again every 30 s");
    await v.advance(2_500 * 4);
    expect(asked()).toBe(7);
    await v.advance(30_000 - 2_500 * 10);
    expect(asked()).toBe(8);
    expect(figure(v, "WAN IP").startsWith("—")).toBe(true);
    expect(figure(v, "Local IP").startsWith("10.0.0.2")).toBe(true);
  });

  it("Refresh core status runs a collector pass, reloads the figures and the addresses", async () => {
    let rows = [conn("a", 0)];
    const v = await mount({ refresh_connections: () => (rows = [conn("a", 0), conn("b", 0)]), list_connections: () => rows });
    await v.click(v.find("button", "Refresh core status"));
    expect(v.calls("refresh_connections")).toEqual([{ limit: 500 }]);
    expect(figure(v, "Connections").startsWith("2")).toBe(true);
    expect(v.calls("get_network_addresses")).toHaveLength(2);
  });
});

describe("activity chart", () => {
  it.each([
    ["no samples", [], 1, ""],
    ["one sample, a flat line", [{ timestamp: 1, downloadBps: 100, uploadBps: 0 }], 112, "M0,21.43 L1000,21.43"],
    [
      "two samples across the width",
      [{ timestamp: 1, downloadBps: 0, uploadBps: 0 }, { timestamp: 2, downloadBps: 50, uploadBps: 100 }],
      112,
      "M0,200 L1000,110.71",
    ],
  ])("%s", (_name, samples, scale, download) => {
    const g = chartGeometry(samples);
    expect(g.scale).toBeCloseTo(scale);
    expect(g.download).toBe(download);
  });

  it("draws only the last 90 samples", () => {
    const samples = Array.from({ length: 100 }, (_, i) => ({ timestamp: i, downloadBps: i < 10 ? 1e9 : 10, uploadBps: 0 }));
    expect(chartGeometry(samples).scale).toBeCloseTo(11.2);
  });
});
