// The start page: six figures, the last five minutes of traffic and the
// state of the native core.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  getCoreStatus,
  getNetworkAddresses,
  getThreatSummary,
  getTrafficSummary,
  listConnections,
  listTrafficSamples,
  refreshConnections,
} from "../bridge/commands";
import type { CoreStatus, NetworkInfo, ThreatSummary, TrafficSample, TrafficSummary } from "../bridge/types";
import { DEV_COMMAND } from "../bridge/errors";
import { everyWhileShown, useLive } from "../components/hooks";
import { CHART_WIDTH, RateSeries, ratePath } from "../components/rateChart";
import { formatBytes, formatClock, formatRate, platformName } from "../format";
import { Icon } from "../shell/icons";

export const TRAFFIC_POLL_MS = 4_000;
export const ADDRESS_POLL_MS = 30_000;
export const ADDRESS_RETRY_MS = 2_500;
export const ADDRESS_RETRIES = 6;
export const DEV_HINT = `Native core not reachable. Start the program with its native side: ${DEV_COMMAND}`;
declare const __GEO_SERVICE_HOST__: string;
/** The geolocation service the native side asks for the public address. */
export const GEO_SERVICE: string = typeof __GEO_SERVICE_HOST__ === "string" ? __GEO_SERVICE_HOST__ : "ipinfo.io";

export interface LiveTraffic {
  samples: TrafficSample[];
  summary: TrafficSummary | null;
  live: boolean;
}

/** Samples of the last five minutes and the summary, every 4 s while the window is visible. */
export function useLiveTraffic(range: "5m" = "5m"): LiveTraffic {
  const [state, setState] = useState<LiveTraffic>({ samples: [], summary: null, live: false });
  const live = useLive();
  useEffect(() => {
    const poll = () => {
      if (document.hidden) return;
      Promise.all([listTrafficSamples(range), getTrafficSummary()]).then(
        ([samples, summary]) => {
          if (!live.current) return;
          const list = Array.isArray(samples) ? samples : [];
          setState({ samples: list, summary, live: summary?.liveSampler === true || list.length > 0 });
        },
        () => live.current && setState({ samples: [], summary: null, live: false }),
      );
    };
    return everyWhileShown(poll, TRAFFIC_POLL_MS);
  }, [range]);
  return state;
}

/** Elevated threats: the summary's high and critical, else the listed connections scored 60 or more. */
export function threatCount(summary: ThreatSummary | null, connections: { threatScore?: number | null }[]): number {
  if (summary) return (summary.high ?? 0) + (summary.critical ?? 0);
  return connections.filter((c) => (c.threatScore ?? 0) >= 60).length;
}

export interface ChartGeometry {
  scale: number;
  download: string;
  upload: string;
}
const H = 200;

/** Line paths of the last 90 samples in a 1000 × 200 box; one sample is a flat line. */
export function chartGeometry(all: TrafficSample[]): ChartGeometry {
  const samples = all.slice(-90);
  const peak = samples.reduce((m, s) => Math.max(m, s.downloadBps || 0, s.uploadBps || 0), 0);
  const scale = Math.max(1, peak * 1.12);
  return {
    scale,
    download: ratePath(samples, (s) => s.downloadBps, scale, H),
    upload: ratePath(samples, (s) => s.uploadBps, scale, H),
  };
}

export function ActivityChart({ samples }: { samples: TrafficSample[] }) {
  if (samples.length === 0) return <div class="chart-empty">Collecting traffic samples…</div>;
  const g = chartGeometry(samples);
  const shown = samples.slice(-90);
  return (
    <div>
      <svg class="chart-svg" viewBox={`0 0 ${CHART_WIDTH} ${H}`} preserveAspectRatio="none" role="img" aria-label="Network activity chart">
        <RateSeries id="activity" height={H} baseline={H} download={g.download} upload={g.upload} roundJoins />
      </svg>
      <div class="chart-axis">
        <span>{formatClock(shown[0].timestamp)}</span>
        <span>scale {formatRate(g.scale)}</span>
        <span>{formatClock(shown[shown.length - 1].timestamp)}</span>
      </div>
    </div>
  );
}

function Figure({ label, value, hint }: { label: string; value: string; hint: string }) {
  return (
    <div class="card figure" data-figure={label}>
      <div class="figure-label">{label}</div>
      <div class="figure-value">{value}</div>
      <div class="figure-hint">{hint}</div>
    </div>
  );
}

const yesNo = (b: boolean) => (b ? "yes" : "no");
const clockOrDash = (ms: number | null | undefined) => (typeof ms === "number" && ms > 0 ? formatClock(ms) : "—");

export function DashboardPage() {
  const traffic = useLiveTraffic("5m");
  const [status, setStatus] = useState<CoreStatus | null>(null);
  const [statusMessage, setStatusMessage] = useState("not checked");
  const [connections, setConnections] = useState(0);
  const [threats, setThreats] = useState(0);
  const [net, setNet] = useState<NetworkInfo | null>(null);
  const live = useLive();
  const retries = useRef(0);
  // The early retries are over and still no public address: the hint says so.
  const [retriesOver, setRetriesOver] = useState(false);

  const loadStatus = async (fresh: boolean) => {
    try {
      if (fresh) await refreshConnections(500);
      const [s, list, summary] = await Promise.all([
        getCoreStatus(),
        listConnections(500),
        getThreatSummary().catch(() => null),
      ]);
      if (!live.current) return;
      const rows = Array.isArray(list) ? list : [];
      setStatus(s);
      setConnections(rows.length);
      setThreats(threatCount(summary, rows));
      setStatusMessage("");
    } catch {
      if (!live.current) return;
      setStatus(null);
      setStatusMessage(DEV_HINT);
    }
  };

  useEffect(() => {
    void loadStatus(false);
  }, []);

  useEffect(() => {
    let retryTimer: number | undefined;
    const ask = () => {
      getNetworkAddresses().then(
        (info) => {
          if (!live.current) return;
          setNet(info);
          setRetriesOver(!info?.wanIp && retries.current >= ADDRESS_RETRIES);
          if (!info?.wanIp && retries.current < ADDRESS_RETRIES) {
            retries.current += 1;
            window.clearTimeout(retryTimer);
            // A hidden window skips the retry; showing it asks again anyway.
            retryTimer = window.setTimeout(() => document.hidden || ask(), ADDRESS_RETRY_MS);
          }
        },
        () => {},
      );
    };
    const stop = everyWhileShown(ask, ADDRESS_POLL_MS);
    return () => {
      stop();
      window.clearTimeout(retryTimer);
    };
  }, []);

  const refresh = () => {
    void loadStatus(true);
    getNetworkAddresses().then((info) => live.current && setNet(info), () => {});
  };

  const { summary, samples } = traffic;
  const hasRate = traffic.live && summary !== null;
  const sessionHint = (bytes: number | undefined) =>
    hasRate ? `Session ${formatBytes(bytes ?? 0)}` : "Waiting for traffic sampler";

  return (
    <div class="page">
      <div class="figures six">
        <Figure label="Download" value={hasRate ? formatRate(summary!.downloadBps) : "—"} hint={sessionHint(summary?.sessionDownloadBytes)} />
        <Figure label="Upload" value={hasRate ? formatRate(summary!.uploadBps) : "—"} hint={sessionHint(summary?.sessionUploadBytes)} />
        <Figure
          label="Connections"
          value={status ? String(connections) : "—"}
          hint={status ? "From SQLite core" : "Native core has not answered yet"}
        />
        <Figure label="Threats" value={status ? String(threats) : "—"} hint="HIGH + CRITICAL (Threat Center)" />
        <Figure label="Local IP" value={net?.localIp || "—"} hint="Primary outbound interface" />
        <Figure
          label="WAN IP"
          value={net?.wanIp || "—"}
          hint={net?.wanIp ? `From ${GEO_SERVICE}` : retriesOver ? `${GEO_SERVICE} not reached — asking again every 30 s` : `Fetching from ${GEO_SERVICE}…`}
        />
      </div>
      <div class="split">
        <section class="card">
          <div class="card-head">
            <h2>
              <Icon name="pulse" class="accent" /> Network Activity
              {traffic.live ? <span class="badge tone-success">live</span> : null}
            </h2>
            <div class="legend">
              <span><i style={{ background: "var(--info)" }} />Download</span>
              <span><i style={{ background: "var(--accent)" }} />Upload</span>
            </div>
          </div>
          <ActivityChart samples={samples} />
          <div class="caption">
            {traffic.live
              ? `Live download/upload from ${platformName(status?.platform)} interface counters · ${samples.length} samples in window`
              : "Waiting for the traffic sampler (starts with the app)."}
          </div>
        </section>
        <section class="card">
          <div class="card-head">
            <h2>
              <Icon name="shield" /> Core status
            </h2>
          </div>
          <div class="muted">SQLite event store + live {platformName(status?.platform)} collectors.</div>
          <div style={{ marginTop: "10px" }}>
            <button class="primary" onClick={refresh}>
              Refresh core status
            </button>
          </div>
          {status ? (
            <div class="status-lines" data-testid="core-status">
              <div>platform: {status.platform}</div>
              <div>connections: {status.connectionCount}</div>
              <div>history: {status.historyCount}</div>
              <div>live collector: {yesNo(status.liveCollector)}</div>
              <div>traffic sampler: {yesNo(status.trafficSampler)}</div>
              <div>last refresh: {clockOrDash(status.lastRefresh)}</div>
              <div>last traffic sample: {clockOrDash(status.lastTrafficSample)}</div>
              <div>db: {status.databasePath}</div>
            </div>
          ) : (
            <div class="status-lines" data-testid="core-status">{statusMessage}</div>
          )}
          <div class="info-lines">
            <div><Icon name="network" size={14} /> Local IP: {net?.localIp || "—"}</div>
            <div><Icon name="globe" size={14} /> WAN IP: {net?.wanIp || "—"}</div>
            <div><Icon name="link" size={14} /> Connections soft-poll every 12s; traffic graph every 4s.</div>
          </div>
        </section>
      </div>
    </div>
  );
}
