import { afterEach, describe, expect, it } from "vitest";
import type { ConnectionRecord } from "../src/bridge/types";
import { chartPoints, formatWidgetRate, shortGpuName, trendOf } from "../src/widgets/charts";
import { WidgetApp } from "../src/widgets/WidgetApp";
import { WidgetFrame } from "../src/widgets/WidgetFrame";
import { appendCounts, initialCounts, modeLabel, topApps } from "../src/widgets/views";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
});

const conn = (over: Partial<ConnectionRecord> = {}): ConnectionRecord => ({
  id: Math.random().toString(36), timestamp: 0, pid: 1, processName: "app.exe", localIp: "10.0.0.2", localPort: 5000,
  remoteIp: "1.1.1.1", remotePort: 443, protocol: "TCP", direction: "outbound", bytesSent: 0, bytesReceived: 0, ...over,
});

describe("widget figures", () => {
  it.each([
    [[10, 10, 10, 13], "up"],
    [[100, 100, 100, 107], "flat"],
    [[100, 100, 80, 80], "down"],
    [[1, 50, 900], "flat"],
    [[0, 0, 0, 0.5], "flat"],
    [[0, 0, 0, 3], "up"],
  ])("trendOf %j is %s", (series, trend) => {
    expect(trendOf(series)).toBe(trend);
  });

  it.each([
    [0, "0 B/s"], [1023, "1023 B/s"], [1024, "1.0 KB/s"], [1_048_575, "1024.0 KB/s"], [1_048_576, "1.00 MB/s"],
  ])("formatWidgetRate(%d) is %s", (bps, text) => {
    expect(formatWidgetRate(bps)).toBe(text);
  });

  it.each([
    ["NVIDIA GeForce RTX 4090 Laptop GPU", "RTX 4090 Laptop GPU"],
    ["amd radeon RX 7900 XTX", "RX 7900 XTX"],
    ["Intel(R) UHD Graphics 620", "UHD Graphics 620"],
    ["Some Very Long Adapter Name That Goes On", "Some Very Long Adapter Name "],
  ])("shortGpuName(%s) is %s", (name, short) => {
    expect(shortGpuName(name)).toBe(short);
  });

  it("places chart points across the box with the largest value near the top", () => {
    expect(chartPoints([0, 5, 10], 10)).toEqual([[0, 94], [50, 50], [100, 6]]);
    expect(chartPoints([7], 7)).toEqual([[0, 6]]);
  });

  it.each([
    ["askToConnect", "Ask To Connect"], ["allowAll", "Allow All"], ["lockdown", "Lockdown"], [null, "—"], [3, "—"],
  ])("the firewall mode %j reads %s", (mode, text) => {
    expect(modeLabel(mode)).toBe(text);
  });

  it("appends connection counts only when 4 s passed since the last append", () => {
    const rows = [conn({ direction: "inbound" }), conn(), conn()];
    let c = appendCounts(initialCounts(), rows, 10_000);
    expect(c.inbound.slice(-2)).toEqual([0, 1]);
    expect(c.outbound.slice(-1)).toEqual([2]);
    expect(appendCounts(c, rows, 13_999)).toBe(c);
    c = appendCounts(c, [], 15_000);
    expect(c.inbound).toHaveLength(14);
    for (let t = 20_000; t < 200_000; t += 5_000) c = appendCounts(c, rows, t);
    expect(c.inbound).toHaveLength(36);
  });

  it("ranks the five largest talkers with a visible bar for any share", () => {
    const app = (processName: string, down: number) => ({ processName, downloadBytes: down, uploadBytes: 0 }) as never;
    const { sum, rows } = topApps([app("a", 1), app("b", 1000), app("c", 0), app("d", 5), app("e", 3), app("f", 2)]);
    expect(sum).toBe(1011);
    expect(rows.map((r) => r.name)).toEqual(["b", "d", "e", "f", "a"]);
    expect(rows[0].width).toBeCloseTo((1000 / 1011) * 100, 6);
    expect(rows[4].width).toBe(4);
  });
});

describe("widget views", () => {
  it("network pulse counts sockets, hosts and risk", async () => {
    let rows: ConnectionRecord[] = [];
    view = await mountView(<WidgetApp kind="network" />, { list_connections: () => rows }, "widget-network");
    expect(view.calls("list_connections")).toEqual([{ limit: 250 }]);
    expect(view.root.querySelector("[data-testid=mix]")?.textContent).toBe("0% in · 0% out");
    expect(view.text()).toContain("All clear — no elevated-risk sockets");

    rows = [conn({ threatScore: 60, domain: "a.com" }), conn({ direction: "inbound", domain: "a.com" }), conn()];
    await view.advance(8_000);
    expect(view.root.querySelector("[data-testid=mix]")?.textContent).toBe("33% in · 67% out");
    expect(view.text()).toContain("1 elevated-risk connection");
    expect(view.text()).not.toContain("connections");
    expect(view.text()).toMatch(/Hosts2/);

    rows = [conn({ threatScore: 99 }), conn({ threatScore: 60 })];
    await view.advance(8_000);
    expect(view.text()).toContain("2 elevated-risk connections");
  });

  it("system pulse clamps the meters and keeps its last answer through a failed poll", async () => {
    let fail = false;
    view = await mountView(<WidgetApp kind="system" />, {
      get_system_metrics: () => {
        if (fail) throw "busy";
        return { cpuPercent: 130, memoryPercent: 41.6, gpuName: "NVIDIA GeForce RTX 4090 Laptop GPU", memoryUsedBytes: 1024, memoryTotalBytes: 4096 };
      },
    }, "widget-system");
    expect(view.root.querySelector("[data-testid=cpu]")?.textContent).toBe("100%");
    expect(view.root.querySelector("[data-testid=memory]")?.textContent).toBe("42%");
    expect(view.text()).toContain("RTX 4090 Laptop GPU");
    expect(view.text()).toContain("RAM 1.0 KB / 4.0 KB");
    fail = true;
    await view.advance(8_000);
    expect(view.calls("get_system_metrics")).toHaveLength(2);
    expect(view.root.querySelector("[data-testid=cpu]")?.textContent).toBe("100%");
  });

  it("system pulse waits for its first answer", async () => {
    view = await mountView(<WidgetApp kind="system" />, { get_system_metrics: () => new Promise(() => {}) }, "widget-system");
    expect(view.text()).toContain("Reading host metrics…");
  });

  it("security hub uses a poll only when all three calls answer", async () => {
    let threatsFail = true;
    view = await mountView(<WidgetApp kind="security" />, {
      get_firewall_status: () => ({ mode: "askToConnect" }),
      get_threat_summary: () => {
        if (threatsFail) throw "no";
        return { total: 3, safe: 1, low: 0, medium: 0, high: 2, critical: 0, topScore: 72 };
      },
      get_security_alert_unread_count: () => 4,
    }, "widget-security");
    expect(view.root.querySelector("[data-testid=mode]")?.textContent).toBe("—");
    expect(view.text()).toContain("Protected — no critical spikes");
    threatsFail = false;
    await view.advance(12_000);
    expect(view.root.querySelector("[data-testid=mode]")?.textContent).toBe("Ask To Connect");
    expect(view.text()).toContain("Elevated activity detected");
    expect(view.text()).toContain("High 2 · Critical 0");
  });

  it("DNS pulse shows the five newest names with their hit counts", async () => {
    const now = Date.parse("2026-03-01T12:00:00Z");
    const row = (i: number, hitCount: number) => ({ id: `d${i}`, processName: "chrome.exe", domain: `host${i}.net`,
      remoteIp: "1.1.1.1", firstSeen: 0, lastSeen: now - i * 60_000, hitCount, isActive: true });
    view = await mountView(<WidgetApp kind="dns" />, {
      list_dns_activity: () => [row(6, 1), row(1, 3), row(2, 1), row(3, 1), row(4, 1), row(5, 1)],
    }, "widget-dns");
    expect(view.calls("list_dns_activity")).toEqual([{ query: null, processName: null, activeOnly: false, limit: 80 }]);
    const names = [...view.root.querySelectorAll(".wg-dns .wg-name")].map((e) => e.textContent);
    expect(names).toEqual(["host1.net", "host2.net", "host3.net", "host4.net", "host5.net"]);
    expect(view.text()).toContain("chrome.exe · ×3");
    expect(view.text()).toContain("1m ago");
  });

  it("alert strip marks unread alerts and tints by severity", async () => {
    const alert = (id: string, severity: string, read: boolean, processName: string | null) =>
      ({ id, timestamp: 0, category: "connection", severity, title: `Alert ${id}`, detail: "", read, processName });
    view = await mountView(<WidgetApp kind="alerts" />, {
      list_security_alerts: () => [alert("1", "critical", false, "evil.exe"), alert("2", "warning", true, null),
        alert("3", "info", true, "x"), alert("4", "info", true, "y"), alert("5", "info", true, "z")],
      get_security_alert_unread_count: () => 1,
    }, "widget-alerts");
    expect(view.calls("list_security_alerts")[0]).toMatchObject({ limit: 5 });
    const rows = [...view.root.querySelectorAll(".wg-alert")];
    expect(rows).toHaveLength(4);
    expect(rows[0].className).toContain("danger");
    expect(rows[0].textContent).toContain("evil.exe · new");
    expect(rows[1].className).toContain("warning");
    expect(rows[1].textContent).toContain("connection");
  });

  it("top apps and live traffic have their empty states", async () => {
    view = await mountView(<WidgetApp kind="apps" />, { list_applications: () => [] }, "widget-apps");
    expect(view.calls("list_applications")).toEqual([{ limit: 40 }]);
    expect(view.text()).toContain("No session traffic yet");
    view.unmount();
    view = await mountView(<WidgetApp kind="traffic" />, {
      get_traffic_summary: () => ({ downloadBps: 2048, uploadBps: 10, sessionDownloadBytes: 5 * 1024 * 1024, sessionUploadBytes: 0 }),
      list_traffic_samples: () => [],
    }, "widget-traffic");
    expect(view.text()).toContain("2.0 KB/s");
    expect(view.text()).toContain("Session ↓ 5.0 MB · ↑ 0 B");
  });
});

describe("widget frame", () => {
  const handlers = (saved: unknown[], at = { x: 812, y: -4 }) => ({
    "plugin:window|start_dragging": () => null,
    "plugin:window|outer_position": () => ({ ...at }),
    save_desktop_widget_position: (a: Record<string, unknown>) => void saved.push(a),
  });

  it("saves the place when the move ends, not when the button is released before it", async () => {
    const saved: unknown[] = [];
    view = await mountView(<WidgetFrame kind="graph">body</WidgetFrame>, handlers(saved), "widget-graph");
    const header = view.root.querySelector(".pelvorn-widget-header")!;
    expect(view.text()).toContain("Network Graph");
    expect(view.text()).toContain("Chart · drag to move");

    await view.act(() => header.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true })));
    expect(view.calls("plugin:window|start_dragging")).toHaveLength(1);
    await view.advance(5_000); // the user is still moving it
    expect(saved).toEqual([]);
    await view.emit("pelvorn://drag-ended", null);
    expect(saved).toEqual([{ id: "graph", x: 812, y: -4 }]);
    await view.emit("pelvorn://drag-ended", null); // a move the page did not start
    expect(saved).toHaveLength(1);

    await view.act(() => header.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true })));
    await view.act(() => header.dispatchEvent(new MouseEvent("mouseup", { button: 0, bubbles: true })));
    expect(header.className).not.toContain("grabbing");
    await view.advance(200);
    expect(saved).toHaveLength(1);
    await view.emit("pelvorn://drag-ended", null);
    expect(saved).toHaveLength(2);
  });

  it("a release before the window moved saves where the move left it", async () => {
    const saved: unknown[] = [];
    const at = { x: 90, y: 276 };
    view = await mountView(<WidgetFrame kind="apps">body</WidgetFrame>, handlers(saved, at), "widget-apps");
    const header = view.root.querySelector(".pelvorn-widget-header")!;
    await view.act(() => header.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true })));
    await view.act(() => header.dispatchEvent(new MouseEvent("mouseup", { button: 0, bubbles: true })));
    Object.assign(at, { x: 790, y: 276 }); // the window manager moves it after the release
    await view.emit("pelvorn://drag-ended", null);
    expect(saved).toEqual([{ id: "apps", x: 790, y: 276 }]);
  });

  it("ignores other buttons and any failure of the save", async () => {
    view = await mountView(<WidgetFrame kind="dns">body</WidgetFrame>, {
      "plugin:window|start_dragging": () => { throw "no pointer"; },
      "plugin:window|outer_position": () => { throw "gone"; },
    }, "widget-dns");
    const header = view.root.querySelector(".pelvorn-widget-header")!;
    await view.act(() => header.dispatchEvent(new MouseEvent("mousedown", { button: 2, bubbles: true })));
    expect(view.calls("plugin:window|start_dragging")).toHaveLength(0);
    await view.act(() => header.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true })));
    await view.advance(120);
    expect(view.calls("plugin:window|outer_position")).toHaveLength(1);
    expect(view.calls("save_desktop_widget_position")).toHaveLength(0);
  });
});
