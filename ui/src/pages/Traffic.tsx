// Download and upload rates over a chosen range, a moment frozen on a click,
// the session totals, and the current traffic by application, host or protocol.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { getTrafficSummary, listApplications, listConnections, listTrafficSamples } from "../bridge/commands";
import { errorText } from "../bridge/errors";
import type { TrafficRange, TrafficSample, TrafficSummary } from "../bridge/types";
import { SegmentedControl } from "../components/SegmentedControl";
import { everyWhileShown, useLive } from "../components/hooks";
import { Name } from "../components/Name";
import { CHART_WIDTH, RateSeries, ratePath } from "../components/rateChart";
import { formatBytes, formatClock, formatRate } from "../format";
import { Icon } from "../shell/icons";
import {
  appRows,
  hostRows,
  mockTrafficSeries,
  protocolRows,
  trafficViewStore,
  warnedApp,
  warnedHost,
  type AppTrafficRow,
  type HostRow,
  type ProtocolRow,
  type TrafficView,
  type TrafficViewState,
} from "./trafficData";

export const SERIES_POLL_MS = 4_000;
export const BREAKDOWN_POLL_MS = 8_000;

export function useTrafficView(): TrafficViewState {
  const [state, setState] = useState(trafficViewStore.get());
  useEffect(() => trafficViewStore.subscribe(() => setState(trafficViewStore.get())), []);
  return state;
}

interface Series {
  samples: TrafficSample[];
  source: "loading" | "live" | "mock";
  summary: TrafficSummary | null;
}

/**
 * Samples of the range every 4 s unless paused, stopped while hidden; the
 * fallback series when there are none. Pausing keeps the samples shown at
 * that moment: only a change of range loads while paused.
 */
export function useTrafficSeries(range: TrafficRange, paused: boolean): Series {
  const [series, setSeries] = useState<Series>({ samples: [], source: "loading", summary: null });
  const live = useLive();
  // Made once per choice of range, at that moment.
  const fallback = useMemo(() => mockTrafficSeries(range), [range]);
  const loadedRange = useRef<TrafficRange | null>(null);
  useEffect(() => {
    const fetch = () => {
      loadedRange.current = range;
      Promise.all([listTrafficSamples(range), getTrafficSummary()]).then(
        ([samples, summary]) => {
          if (!live.current) return;
          const list = Array.isArray(samples) ? samples : [];
          if (list.length > 0 || summary?.liveSampler === true) setSeries({ samples: list, source: "live", summary });
          else setSeries({ samples: fallback, source: "mock", summary });
        },
        () => live.current && setSeries({ samples: fallback, source: "mock", summary: null }),
      );
    };
    if (!paused) return everyWhileShown(fetch, SERIES_POLL_MS);
    if (loadedRange.current !== range) fetch();
    return undefined;
  }, [range, paused]);
  return series;
}

interface Breakdown {
  apps: AppTrafficRow[];
  hosts: HostRow[];
  protocols: ProtocolRow[];
  connections: number;
  source: "loading" | "live" | "empty" | "error";
  error: string | null;
}

export function useTrafficBreakdown(): Breakdown {
  const [b, setB] = useState<Breakdown>({ apps: [], hosts: [], protocols: [], connections: 0, source: "loading", error: null });
  const live = useLive();
  useEffect(() => {
    const poll = () => {
      Promise.all([listApplications(50), listConnections(800)]).then(
        ([apps, conns]) => {
          if (!live.current) return;
          const a = Array.isArray(apps) ? apps : [];
          const c = Array.isArray(conns) ? conns : [];
          setB({
            apps: appRows(a),
            hosts: hostRows(c),
            protocols: protocolRows(c),
            connections: c.length,
            source: a.length > 0 || c.length > 0 ? "live" : "empty",
            error: null,
          });
        },
        (e) =>
          live.current &&
          setB({ apps: [], hosts: [], protocols: [], connections: 0, source: "error", error: errorText(e, "Breakdown unavailable") }),
      );
    };
    return everyWhileShown(poll, BREAKDOWN_POLL_MS);
  }, []);
  return b;
}

const W = CHART_WIDTH;
const H = 220;
const BASE = 212;

export function trafficScale(samples: readonly TrafficSample[]): number {
  const peak = samples.reduce((m, s) => Math.max(m, s.downloadBps || 0, s.uploadBps || 0), 0);
  return Math.max(1.08, peak * 1.08);
}

/** The sample nearest to a pointer at `fraction` of the plot's width. */
export const nearestIndex = (fraction: number, n: number): number =>
  Math.min(n - 1, Math.max(0, Math.round(fraction * (n - 1))));

function TrafficChart({ samples, selected }: { samples: TrafficSample[]; selected: number | null }) {
  const n = samples.length;
  const scale = trafficScale(samples);
  const x = (i: number) => (n === 1 ? 0 : (i / (n - 1)) * W);
  const y = (rate: number) => +(BASE - ((rate || 0) / scale) * BASE).toFixed(2);
  const dl = ratePath(samples, (s) => s.downloadBps, scale, BASE);
  const ul = ratePath(samples, (s) => s.uploadBps, scale, BASE);
  const sel = selected !== null && selected < n ? samples[selected] : null;
  const avg = (pick: (s: TrafficSample) => number) => (n === 0 ? 0 : samples.reduce((s, v) => s + (pick(v) || 0), 0) / n);
  const down = sel ? sel.downloadBps : avg((s) => s.downloadBps);
  const up = sel ? sel.uploadBps : avg((s) => s.uploadBps);

  const onClick = (e: MouseEvent) => {
    if (n === 0) return;
    const box = (e.currentTarget as SVGElement).getBoundingClientRect();
    const fraction = box.width > 0 ? (e.clientX - box.left) / box.width : 0;
    trafficViewStore.selectIndex(nearestIndex(fraction, n));
  };

  return (
    <section class="card">
      <div class="card-head">
        <div class="legend">
          <span class="tone-info" data-testid="chart-down"><i style={{ background: "var(--info)" }} />↓ Download {formatRate(down)}</span>
          <span class="accent" data-testid="chart-up"><i style={{ background: "var(--accent)" }} />↑ Upload {formatRate(up)}</span>
        </div>
        <span class="count" data-testid="chart-hint">
          {sel ? `Paused at ${formatClock(sel.timestamp)} — click empty area to resume live feel` : "Click the graph to inspect a moment"}
        </span>
      </div>
      <svg
        class="chart-svg traffic-plot"
        viewBox={`0 0 ${W} ${H}`}
        preserveAspectRatio="none"
        role="img"
        aria-label="Network traffic chart"
        onClick={onClick}
        onDblClick={() => trafficViewStore.selectIndex(null)}
      >
        <RateSeries id="traffic" height={H} baseline={BASE} download={dl} upload={ul} />
        {sel && n > 1 ? (
          <g data-testid="crosshair">
            <line x1={x(selected!)} x2={x(selected!)} y1="0" y2={H} stroke="#e8eef7" stroke-opacity="0.35" stroke-dasharray="4" vector-effect="non-scaling-stroke" />
            <circle cx={x(selected!)} cy={y(sel.downloadBps)} r="4" fill="#60a5fa" />
            <circle cx={x(selected!)} cy={y(sel.uploadBps)} r="4" fill="#2dd4bf" />
          </g>
        ) : null}
      </svg>
      {n > 0 ? (
        <div class="chart-axis">
          <span>{formatClock(samples[0].timestamp)}</span>
          <span>scale {formatRate(scale)}</span>
          <span>{formatClock(samples[n - 1].timestamp)}</span>
        </div>
      ) : null}
    </section>
  );
}

function Card({ label, value, hint }: { label: string; value: string; hint: string }) {
  return (
    <div class="card" data-figure={label}>
      <div class="figure-label">{label}</div>
      <div class="figure-value" style={{ fontSize: "18px" }}>{value}</div>
      <div class="figure-hint">{hint}</div>
    </div>
  );
}

function BreakdownTable({ view, b, paused }: { view: TrafficView; b: Breakdown; paused: boolean }) {
  const kind = view === "domains" ? "hosts" : view === "protocols" ? "protocols" : "apps";
  const heading =
    kind === "apps" ? (paused ? "Apps (graph paused)" : "Top applications")
      : kind === "hosts" ? (paused ? "Hosts (graph paused)" : "Top hosts")
        : "Traffic by protocol";
  const subtitle =
    b.source === "live"
      ? `${kind === "protocols" ? "Share by bytes when available, else by connection count" : "Aggregated from live connection snapshot"} · ${b.connections} sockets`
      : b.source === "loading"
        ? "Loading snapshot…"
        : b.source === "error"
          ? "Native core unreachable — no connection snapshot"
          : "No active connections in snapshot yet";
  const rows = kind === "apps" ? b.apps : kind === "hosts" ? b.hosts : b.protocols;
  const empty =
    b.source === "loading" ? "Loading…" : b.source === "error" ? b.error ?? "" : "No data yet. Open apps that use the network while Pelvorn is running.";
  const review = <span class="review-tag">review</span>;
  return (
    <section class="card" data-testid="breakdown">
      <div class="card-head">
        <div>
          <h2>{heading}</h2>
          <div class="sub" data-testid="breakdown-subtitle">{subtitle}</div>
        </div>
      </div>
      {rows.length === 0 ? (
        <div class="empty-box">{empty}</div>
      ) : (
        <div style={{ overflowX: "auto" }}>
          <table class="data breakdown" style={{ minWidth: "560px" }}>
            <thead>
              {kind === "apps" ? (
                <tr><th>Process</th><th>PID</th><th>Conns</th><th>Top host</th><th>↓</th><th>↑</th></tr>
              ) : kind === "hosts" ? (
                <tr><th>Host</th><th>Country</th><th>Top app</th><th>↓</th><th>↑</th></tr>
              ) : (
                <tr><th>Protocol</th><th>Share</th><th>↓</th><th>↑</th></tr>
              )}
            </thead>
            <tbody>
              {kind === "apps"
                ? b.apps.map((r) => (
                    <tr key={r.id} class={warnedApp(r) ? "risky" : ""}>
                      <td class={warnedApp(r) ? "first tone-warning" : "first"}><Name value={r.processName} />{warnedApp(r) ? review : null}</td>
                      <td>{r.pid}</td><td>{r.connections}</td><td><Name value={r.topHost} /></td>
                      <td class="mono">{formatBytes(r.downloadBytes)}</td><td class="mono">{formatBytes(r.uploadBytes)}</td>
                    </tr>
                  ))
                : kind === "hosts"
                  ? b.hosts.map((r) => (
                      <tr key={r.host} class={warnedHost(r) ? "risky" : ""}>
                        <td class={warnedHost(r) ? "first tone-warning" : "first"}><Name value={r.host} />{warnedHost(r) ? review : null}</td>
                        <td>{r.country}</td><td><Name value={r.processName} /></td>
                        <td class="mono">{formatBytes(r.downloadBytes)}</td><td class="mono">{formatBytes(r.uploadBytes)}</td>
                      </tr>
                    ))
                  : b.protocols.map((r) => (
                      <tr key={r.protocol}>
                        <td class="first">{r.protocol}</td><td>{r.share}%</td>
                        <td class="mono">{formatBytes(r.downloadBytes)}</td><td class="mono">{formatBytes(r.uploadBytes)}</td>
                      </tr>
                    ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

const VIEWS = [
  { id: "all", label: "All" }, { id: "apps", label: "Apps" }, { id: "domains", label: "Domains" }, { id: "protocols", label: "Protocols" },
] as const;
const RANGES = [
  { id: "5m", label: "5 min" }, { id: "30m", label: "30 min" }, { id: "1h", label: "1 hour" }, { id: "24h", label: "24 hours" }, { id: "7d", label: "7 days" },
] as const;

export function TrafficPage(_props: { query?: URLSearchParams }) {
  const state = useTrafficView();
  const series = useTrafficSeries(state.range, state.paused);
  const breakdown = useTrafficBreakdown();
  const { summary } = series;
  const shown = series.source === "live" && summary !== null;

  return (
    <div class="page">
      <div class="toolbar">
        <SegmentedControl label="View" options={VIEWS} value={state.view} onChange={trafficViewStore.setView} />
        <span class="spacer" />
        {series.source === "live" ? <span class="badge tone-success" data-testid="series-badge">live</span> : null}
        {series.source === "mock" ? <span class="badge tone-warning" data-testid="series-badge">chart fallback</span> : null}
        <button class="outline" onClick={trafficViewStore.togglePaused}>
          <Icon name={state.paused ? "play" : "pause"} size={12} /> {state.paused ? "Resume" : "Pause"}
        </button>
        <div class="range-switch">
          <SegmentedControl label="Range" options={RANGES} value={state.range} onChange={trafficViewStore.setRange} />
        </div>
      </div>
      <div class="figures three">
        <Card label="Downloaded" value={shown ? formatBytes(summary!.sessionDownloadBytes) : "—"}
          hint={shown ? `Live ${formatRate(summary!.downloadBps)} now · session total` : "Waiting for traffic sampler"} />
        <Card label="Uploaded" value={shown ? formatBytes(summary!.sessionUploadBytes) : "—"}
          hint={shown ? `Live ${formatRate(summary!.uploadBps)} now · session total` : "Waiting for traffic sampler"} />
        <Card label="Samples" value={shown ? String(summary!.sampleCount) : "—"}
          hint={shown ? "1s OS interface counters" : "No sampler samples yet"} />
      </div>
      <TrafficChart samples={series.samples} selected={state.selectedIndex} />
      <BreakdownTable view={state.view} b={breakdown} paused={state.selectedIndex !== null} />
    </div>
  );
}
