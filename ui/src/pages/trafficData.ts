// The Traffic page's data: the view state that outlives the page, the
// fallback series drawn before any sample exists, and the breakdowns of the
// connection snapshot by application, host and protocol.
import { TRAFFIC_RANGES } from "../bridge/commands";
import type { AppSummary, ConnectionRecord, TrafficRange, TrafficSample } from "../bridge/types";

export type TrafficView = "all" | "apps" | "domains" | "protocols";

export interface TrafficViewState {
  range: TrafficRange;
  view: TrafficView;
  selectedIndex: number | null;
  paused: boolean;
}

type Listener = () => void;

/** Range, view, selection and pause, kept while the window's page lives. */
export function createTrafficViewStore() {
  let state: TrafficViewState = { range: "5m", view: "all", selectedIndex: null, paused: false };
  const listeners = new Set<Listener>();
  const set = (next: Partial<TrafficViewState>) => {
    state = { ...state, ...next };
    listeners.forEach((l) => l());
  };
  return {
    get: () => state,
    subscribe(l: Listener) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    setRange: (range: TrafficRange) => set({ range, selectedIndex: null }),
    setView: (view: TrafficView) => set({ view }),
    selectIndex: (selectedIndex: number | null) => set({ selectedIndex, paused: selectedIndex !== null }),
    togglePaused: () => set(state.paused ? { paused: false, selectedIndex: null } : { paused: true }),
    reset: () => set({ range: "5m", view: "all", selectedIndex: null, paused: false }),
  };
}
export const trafficViewStore = createTrafficViewStore();

const FALLBACK_POINTS: Record<TrafficRange, number> = { "5m": 60, "30m": 90, "1h": 120, "24h": 144, "7d": 168 };
const noise = (x: number) => {
  const v = Math.sin(x * 12.9898) * 43758.5453;
  return v - Math.floor(v);
};

/** A made-up series for a range, so the chart is never empty before the sampler has run. */
export function mockTrafficSeries(range: TrafficRange, now: number = Date.now()): TrafficSample[] {
  const points = FALLBACK_POINTS[range];
  const span = TRAFFIC_RANGES[range].spanMs;
  const step = span / (points - 1);
  const out: TrafficSample[] = [];
  for (let m = 0; m < points; m++) {
    const wave = Math.sin(m / 7) * 0.45 + Math.sin(m / 3.2) * 0.25;
    const burst = noise(m + 3) > 0.92 ? 2.4 : 1;
    out.push({
      timestamp: Math.round(now - span + m * step),
      downloadBps: Math.max(8_000, (180_000 + wave * 420_000 + noise(m) * 220_000) * burst),
      uploadBps: Math.max(2_000, (40_000 + Math.cos(m / 5) * 90_000 + noise(m + 9) * 60_000) * (burst > 1 ? 1.4 : 1)),
    });
  }
  return out;
}

export interface AppTrafficRow {
  id: string;
  processName: string;
  pid: number;
  downloadBytes: number;
  uploadBytes: number;
  connections: number;
  topHost: string;
  country: string | null;
}
export interface HostRow {
  host: string;
  country: string;
  downloadBytes: number;
  uploadBytes: number;
  processName: string;
  connections: number;
}
export interface ProtocolRow {
  protocol: string;
  downloadBytes: number;
  uploadBytes: number;
  share: number;
  connections: number;
}

export function appRows(apps: readonly AppSummary[]): AppTrafficRow[] {
  const total = (a: AppSummary) => (a.downloadBytes ?? 0) + (a.uploadBytes ?? 0);
  return [...apps]
    .sort((a, b) => total(b) - total(a) || (b.connections ?? 0) - (a.connections ?? 0))
    .slice(0, 40)
    .map((a) => ({
      id: a.id,
      processName: a.processName,
      pid: a.pid,
      downloadBytes: a.downloadBytes ?? 0,
      uploadBytes: a.uploadBytes ?? 0,
      connections: a.connections ?? 0,
      topHost: a.topHost || "—",
      country: a.country ?? null,
    }));
}

export function hostRows(connections: readonly ConnectionRecord[]): HostRow[] {
  const hosts = new Map<string, HostRow & { perApp: Map<string, number>; best: number }>();
  for (const c of connections) {
    let key = (c.domain ?? "").trim() || c.remoteIp || "—";
    if (key.endsWith(".")) key = key.slice(0, -1);
    const lower = key.toLowerCase();
    let h = hosts.get(lower);
    if (!h) {
      h = { host: key, country: "—", downloadBytes: 0, uploadBytes: 0, processName: "", connections: 0, perApp: new Map(), best: 0 };
      hosts.set(lower, h);
    }
    if (h.country === "—" && c.country) h.country = c.country;
    h.downloadBytes += c.bytesReceived ?? 0;
    h.uploadBytes += c.bytesSent ?? 0;
    h.connections += 1;
    const n = (h.perApp.get(c.processName) ?? 0) + 1;
    h.perApp.set(c.processName, n);
    if (n > h.best) {
      h.best = n;
      h.processName = c.processName;
    }
  }
  const total = (h: HostRow) => h.downloadBytes + h.uploadBytes;
  return [...hosts.values()]
    .sort((a, b) => total(b) - total(a) || b.connections - a.connections)
    .slice(0, 40)
    .map(({ perApp: _p, best: _b, ...row }) => row);
}

export function protocolRows(connections: readonly ConnectionRecord[]): ProtocolRow[] {
  const by = new Map<string, ProtocolRow>();
  for (const c of connections) {
    const key = String(c.protocol ?? "").toUpperCase() || "OTHER";
    const p = by.get(key) ?? { protocol: key, downloadBytes: 0, uploadBytes: 0, share: 0, connections: 0 };
    p.downloadBytes += c.bytesReceived ?? 0;
    p.uploadBytes += c.bytesSent ?? 0;
    p.connections += 1;
    by.set(key, p);
  }
  const rows = [...by.values()];
  const bytes = rows.reduce((s, r) => s + r.downloadBytes + r.uploadBytes, 0);
  const count = rows.reduce((s, r) => s + r.connections, 0);
  for (const r of rows) {
    const part = bytes > 0 ? (r.downloadBytes + r.uploadBytes) / bytes : count > 0 ? r.connections / count : 0;
    r.share = Math.round(part * 100);
  }
  return rows.sort((a, b) => b.share - a.share || b.downloadBytes - a.downloadBytes);
}

const IPV4 = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;
export const warnedApp = (r: AppTrafficRow) => r.processName.toLowerCase() === "unknown.exe";
export const warnedHost = (r: HostRow) => IPV4.test(r.host) || r.host.toLowerCase().includes("unknown");
