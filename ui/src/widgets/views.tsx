// The widget views: each polls its own commands and draws one compact
// picture inside the widget frame. They show no errors: a failed poll keeps
// the last answer on screen (or the empty state before the first).
import { useRef } from "preact/hooks";
import {
  getFirewallStatus,
  getSecurityAlertUnreadCount,
  getSystemMetrics,
  getThreatSummary,
  getTrafficSummary,
  listApplications,
  listConnections,
  listDnsActivity,
  listSecurityAlerts,
  listTrafficSamples,
} from "../bridge/commands";
import type * as T from "../bridge/types";
import { Name, Shown } from "../components/Name";
import { formatBytes, formatRelativeTime } from "../format";
import { AreaChart, Sparkline, TrendBadge, formatWidgetRate, shortGpuName, trendOf, type Trend } from "./charts";
import { useWidgetPoll } from "./usePoll";

export const POLL_MS = {
  traffic: 4_500, graph: 5_000, apps: 12_000, network: 8_000, security: 12_000,
  system: 8_000, dns: 12_000, alerts: 12_000, worldmap: 15_000, ipglobe: 20_000,
} as const;

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const RISING: Readonly<Record<Trend, string>> = { up: "rising", down: "falling", flat: "steady" };
const RISING_FLAT: Readonly<Record<Trend, string>> = { up: "rising", down: "falling", flat: "flat" };

// ---- Live Traffic ----------------------------------------------------------

export function TrafficWidget() {
  const data = useWidgetPoll(
    () => Promise.all([getTrafficSummary(), listTrafficSamples("5m")]),
    POLL_MS.traffic,
  );
  const summary = data?.[0];
  const samples = (data?.[1] ?? []).slice(-48);
  const down = samples.map((s) => num(s.downloadBps));
  const up = samples.map((s) => num(s.uploadBps));
  return (
    <div class="wg-traffic">
      <div class="wg-tiles two">
        {([
          ["Download", "download", down, summary?.downloadBps] as const,
          ["Upload", "upload", up, summary?.uploadBps] as const,
        ]).map(([title, kind, series, rate]) => (
          <div class="wg-tile" key={kind} data-tile={kind}>
            <div class="wg-tile-head">
              <span class={`wg-heading ${kind}`}>{title}</span>
              <TrendBadge trend={trendOf(series)} words="live" />
            </div>
            <div class="wg-figure">{formatWidgetRate(num(rate))}</div>
            <Sparkline series={series} kind={kind} />
          </div>
        ))}
      </div>
      <div class="wg-line muted">
        Session ↓ {formatBytes(num(summary?.sessionDownloadBytes))} · ↑ {formatBytes(num(summary?.sessionUploadBytes))}
      </div>
    </div>
  );
}

// ---- Network Graph ---------------------------------------------------------

export const GRAPH_COUNT_LEN = 36;
/** The least time between two appended connection counts. */
export const GRAPH_APPEND_MS = 4_000;

export interface CountSeries {
  inbound: number[];
  outbound: number[];
  /** When the last counts were appended (ms), -Infinity before the first. */
  last: number;
}
export const initialCounts = (): CountSeries => ({
  inbound: new Array<number>(12).fill(0),
  outbound: new Array<number>(12).fill(0),
  last: -Infinity,
});

/** Appends one poll's inbound and outbound counts, unless the last append is under 4 s old. */
export function appendCounts(c: CountSeries, connections: readonly T.ConnectionRecord[], now: number): CountSeries {
  if (now - c.last < GRAPH_APPEND_MS) return c;
  const inbound = connections.filter((x) => x.direction === "inbound").length;
  return {
    inbound: [...c.inbound, inbound].slice(-GRAPH_COUNT_LEN),
    outbound: [...c.outbound, connections.length - inbound].slice(-GRAPH_COUNT_LEN),
    last: now,
  };
}

export function GraphWidget() {
  const counts = useRef(initialCounts());
  const data = useWidgetPoll(
    () => Promise.all([getTrafficSummary(), listTrafficSamples("5m"), listConnections(200)]),
    POLL_MS.graph,
    ([, , connections]) => {
      counts.current = appendCounts(counts.current, connections, Date.now());
    },
  );
  const summary = data?.[0];
  const samples = (data?.[1] ?? []).slice(-36);
  const down = samples.map((s) => num(s.downloadBps));
  const up = samples.map((s) => num(s.uploadBps));
  const total = samples.map((s) => num(s.downloadBps) + num(s.uploadBps));
  const { inbound, outbound } = counts.current;
  return (
    <div class="wg-graph">
      <div class="wg-tile-head">
        <div>
          <div class="wg-heading sky">Bandwidth</div>
          <div class="wg-rates">
            ↓ {formatWidgetRate(num(summary?.downloadBps))} <span class="muted">·</span> ↑{" "}
            {formatWidgetRate(num(summary?.uploadBps))}
          </div>
        </div>
        <TrendBadge trend={trendOf(total)} words={RISING} />
      </div>
      <AreaChart series={[down, up]} colours={["#2dd4bf", "#818cf8"]} height={88} />
      <div class="wg-tiles two">
        {([["Inbound", "#38bdf8", inbound] as const, ["Outbound", "#a78bfa", outbound] as const]).map(
          ([title, colour, series]) => (
            <div class="wg-tile" key={title} data-tile={title.toLowerCase()}>
              <div class="wg-tile-head">
                <span class="wg-heading" style={{ color: colour }}>{title}</span>
                <TrendBadge trend={trendOf(series)} words={RISING_FLAT} />
              </div>
              <div class="wg-figure">{series[series.length - 1] ?? 0}</div>
              <AreaChart series={[series]} colours={[colour]} height={40} />
            </div>
          ),
        )}
      </div>
    </div>
  );
}

// ---- Top Apps --------------------------------------------------------------

export function topApps(apps: readonly T.AppSummary[]) {
  const rows = apps
    .map((a) => ({ name: a.processName, total: num(a.downloadBytes) + num(a.uploadBytes) }))
    .sort((a, b) => b.total - a.total)
    .slice(0, 5);
  const sum = rows.reduce((s, r) => s + r.total, 0);
  return {
    sum,
    rows: rows.map((r) => {
      const share = sum > 0 ? (r.total / sum) * 100 : 0;
      return { ...r, width: share > 0 ? Math.max(4, share) : 0 };
    }),
  };
}

export function AppsWidget() {
  const apps = useWidgetPoll(() => listApplications(40), POLL_MS.apps);
  const { sum, rows } = topApps(apps ?? []);
  if (sum === 0) {
    return (
      <div class="wg-empty">
        <div>No session traffic yet</div>
        <div class="muted">Browse a bit — top talkers appear here.</div>
      </div>
    );
  }
  return (
    <div class="wg-rows">
      {rows.map((r, i) => (
        <div class="wg-app" key={`${r.name}-${i}`}>
          <div class="wg-app-line">
            <span class="wg-rank">{i + 1}</span>
            <span class="wg-name"><Name value={r.name} /></span>
            <span class="wg-value">{formatBytes(r.total)}</span>
          </div>
          <div class="wg-bar"><div class="wg-bar-fill" style={{ width: `${r.width}%` }} /></div>
        </div>
      ))}
    </div>
  );
}

// ---- Network Pulse ---------------------------------------------------------

export function networkPulse(connections: readonly T.ConnectionRecord[]) {
  const total = connections.length;
  const inbound = connections.filter((c) => c.direction === "inbound").length;
  const elevated = connections.filter((c) => num(c.threatScore) >= 60).length;
  const hosts = new Set(connections.map((c) => c.domain ?? c.remoteIp)).size;
  const base = Math.max(total, 1);
  return {
    total, inbound, outbound: total - inbound, elevated, hosts,
    inPct: Math.round((inbound / base) * 100), outPct: Math.round(((total - inbound) / base) * 100),
  };
}

export function NetworkWidget() {
  const connections = useWidgetPoll(() => listConnections(250), POLL_MS.network);
  const p = networkPulse(connections ?? []);
  return (
    <div class="wg-network">
      <div class="wg-tiles four">
        {([["Sockets", p.total], ["Hosts", p.hosts], ["Outbound", p.outbound], ["Inbound", p.inbound]] as const).map(
          ([title, value]) => (
            <div class="wg-tile small" key={title}>
              <div class="wg-tile-title muted">{title}</div>
              <div class="wg-figure big">{value}</div>
            </div>
          ),
        )}
      </div>
      <div class="wg-mix">
        <div class="wg-tile-head small">
          <span class="muted">Direction mix</span>
          <span data-testid="mix">{p.inPct}% in · {p.outPct}% out</span>
        </div>
        <div class="wg-split">
          <div class="in" style={{ width: `${p.inPct}%` }} />
          <div class="out" style={{ width: `${p.outPct}%` }} />
        </div>
      </div>
      {p.elevated > 0 ? (
        <div class="wg-status danger">{p.elevated} elevated-risk connection{p.elevated === 1 ? "" : "s"}</div>
      ) : (
        <div class="wg-status success">All clear — no elevated-risk sockets</div>
      )}
    </div>
  );
}

// ---- Security Hub ----------------------------------------------------------

/** "askToConnect" as "Ask To Connect"; "—" for anything but a text. */
export function modeLabel(mode: unknown): string {
  if (typeof mode !== "string") return "—";
  return mode
    .replace(/([A-Z])/g, " $1")
    .split(" ")
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join(" ");
}

export function SecurityWidget() {
  const data = useWidgetPoll(
    () => Promise.all([getFirewallStatus(), getThreatSummary(), getSecurityAlertUnreadCount()]),
    POLL_MS.security,
  );
  const [status, threats, unread] = data ?? [null, null, 0];
  const top = num(threats?.topScore);
  const critical = num(threats?.critical);
  const elevated = top >= 60 || critical > 0;
  return (
    <div class="wg-security">
      <div class="wg-tiles three">
        <div class="wg-tile small">
          <div class="wg-tile-title muted">Firewall</div>
          <div class="wg-figure" data-testid="mode">{modeLabel(status?.mode)}</div>
        </div>
        <div class="wg-tile small">
          <div class="wg-tile-title muted">Top risk</div>
          <div class={`wg-figure${top >= 60 ? " danger" : ""}`}>{top}</div>
        </div>
        <div class="wg-tile small">
          <div class="wg-tile-title muted">Unread</div>
          <div class={`wg-figure${num(unread) > 0 ? " danger" : ""}`}>{num(unread)}</div>
        </div>
      </div>
      <div class={`wg-box${elevated ? " danger" : ""}`}>
        <div class="wg-tile-title">Threat center</div>
        <div>{elevated ? "Elevated activity detected" : "Protected — no critical spikes"}</div>
        <div class="muted">High {num(threats?.high)} · Critical {critical}</div>
      </div>
    </div>
  );
}

// ---- System Pulse ----------------------------------------------------------

const percent = (v: unknown) => Math.min(100, Math.max(0, num(v)));

export function SystemWidget() {
  const m = useWidgetPoll(() => getSystemMetrics(), POLL_MS.system);
  if (!m) return <div class="wg-empty muted">Reading host metrics…</div>;
  const gpu = typeof m.gpuName === "string" && m.gpuName !== "" ? m.gpuName : null;
  return (
    <div class="wg-system">
      {([["CPU", "cpu", m.cpuPercent] as const, ["Memory", "memory", m.memoryPercent] as const]).map(([title, kind, v]) => (
        <div class="wg-meter" key={kind}>
          <div class="wg-tile-head small">
            <span class="muted">{title}</span>
            <span data-testid={kind}>{percent(v).toFixed(0)}%</span>
          </div>
          <div class="wg-bar"><div class={`wg-bar-fill ${kind}`} style={{ width: `${percent(v)}%` }} /></div>
        </div>
      ))}
      <div class="wg-box">
        <div class="wg-tile-title muted">GPU</div>
        <div class="wg-name" title={gpu ?? undefined}>{gpu ? shortGpuName(gpu) : "Adapter not reported"}</div>
        <div class="muted">
          RAM {formatBytes(num(m.memoryUsedBytes))} / {formatBytes(num(m.memoryTotalBytes))}
        </div>
      </div>
    </div>
  );
}

// ---- DNS Pulse -------------------------------------------------------------

export function DnsWidget() {
  const rows = useWidgetPoll(() => listDnsActivity({ limit: 80, activeOnly: false }), POLL_MS.dns);
  const recent = [...(rows ?? [])].sort((a, b) => num(b.lastSeen) - num(a.lastSeen)).slice(0, 5);
  if (recent.length === 0) {
    return (
      <div class="wg-empty">
        <div>No DNS activity yet</div>
        <div class="muted">Resolutions show up as apps talk to the net.</div>
      </div>
    );
  }
  return (
    <div class="wg-rows">
      {recent.map((r) => (
        <div class="wg-dns" key={r.id}>
          <div class="wg-app-line">
            <span class="wg-name"><Name value={r.domain} /></span>
            <span class="muted">{formatRelativeTime(r.lastSeen)}</span>
          </div>
          <div class="muted wg-sub">
            <Name value={r.processName} />
            {num(r.hitCount) > 1 ? ` · ×${r.hitCount}` : ""}
          </div>
        </div>
      ))}
    </div>
  );
}

// ---- Alert Strip -----------------------------------------------------------

export function AlertsWidget() {
  const data = useWidgetPoll(
    () => Promise.all([listSecurityAlerts({ limit: 5 }), getSecurityAlertUnreadCount()]),
    POLL_MS.alerts,
  );
  const alerts = (data?.[0] ?? []).slice(0, 4);
  const unread = num(data?.[1]);
  return (
    <div class="wg-alerts">
      <div class="wg-box row">
        <span class="muted">Unread</span>
        <span class={`wg-figure${unread > 0 ? " rose" : ""}`}>{unread}</span>
      </div>
      {alerts.length === 0 ? (
        <div class="wg-status success">Quiet for now — no recent alerts.</div>
      ) : (
        alerts.map((a) => (
          <div class={`wg-alert ${a.severity === "critical" ? "danger" : a.severity === "warning" ? "warning" : "neutral"}`} key={a.id}>
            <div class="wg-name"><Shown text={a.title} /></div>
            <div class="muted wg-sub">
              {a.processName ? <Name value={a.processName} /> : a.category}
              {a.read ? "" : " · new"}
            </div>
          </div>
        ))
      )}
    </div>
  );
}
