// Live connections and the searchable history of every connection seen.
import { memo } from "preact/compat";
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import {
  explainConnectionThreat,
  getFileSignature,
  listConnections,
  refreshConnections,
  searchConnectionHistory,
} from "../bridge/commands";
import { DEV_COMMAND, errorText } from "../bridge/errors";
import type { ConnectionRecord, HistoryRow, SignatureInfo, ThreatAssessment } from "../bridge/types";
import { DetailPanel, DetailRow, DetailSection, openableRow, RiskScoreRow } from "../components/DetailPanel";
import { SegmentedControl } from "../components/SegmentedControl";
import { SignatureCard } from "../components/SignatureCard";
import { type Source, SourceBadge, StatusDot, ThreatBadge } from "../components/badges";
import { clearRouteQuery, everyWhileShown, useDebounced, useLive } from "../components/hooks";
import { keepUnchanged } from "../components/keepUnchanged";
import { RuleEditor } from "../components/RuleEditor";
import { Name, nameOr } from "../components/Name";
import { formatAlertTime, formatBytes, formatClock } from "../format";
import { Icon } from "../shell/icons";
import { visibleText } from "../visible";
import { SAMPLE_CONNECTIONS } from "./sampleData";

export const LIVE_POLL_MS = 12_000;
export const MOCK_FALLBACK = "Native core unreachable — showing mock data";
/** Typing settles this long before the list is filtered and a fresh pass is asked for. */
export const SEARCH_DEBOUNCE_MS = 220;

type Mode = "live" | "history";
type DirFilter = "all" | "outbound" | "inbound";
type ProtoFilter = "all" | "TCP" | "UDP";
type HistoryRange = "1h" | "24h" | "7d" | "all";
const RANGE_SPAN: Record<HistoryRange, number | null> = { "1h": 3_600_000, "24h": 86_400_000, "7d": 604_800_000, all: null };

type Conn = ConnectionRecord | HistoryRow;
const byId = (r: Conn) => r.id;

/** The text match of the search box: process, remote address or domain, or the remote port as text. */
export function matchesSearch(row: Conn, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === "") return true;
  return (
    (row.processName ?? "").toLowerCase().includes(q) ||
    (row.remoteIp ?? "").toLowerCase().includes(q) ||
    (row.domain ?? "").toLowerCase().includes(q) ||
    String(row.remotePort ?? "").includes(q)
  );
}

export function filterLive(rows: readonly ConnectionRecord[], dir: DirFilter, proto: ProtoFilter, search: string) {
  return rows.filter(
    (r) => (dir === "all" || r.direction === dir) && (proto === "all" || r.protocol === proto) && matchesSearch(r, search),
  );
}

const capital = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);
const score = (r: Conn) => r.threatScore ?? 0;

function RemoteCell({ row }: { row: Conn }) {
  return (
    <>
      <div class="cut" title={visibleText(row.domain || row.remoteIp)}>
        <Name value={row.domain || row.remoteIp} />
      </div>
      <div class="sub cut">
        {row.country || "—"} · {row.remoteIp}
      </div>
    </>
  );
}

// One row of the table. Rows are memoised: a keystroke, a filter click or a
// poll that keeps a record draws only the rows whose record or selection
// changed, so a full list costs what its changes cost.
const ConnectionRow = memo(function ConnectionRow({ row, history, selected, onOpen }: {
  row: Conn;
  history: boolean;
  selected: boolean;
  onOpen: (id: string) => void;
}) {
  const h = history ? (row as HistoryRow) : null;
  const risky = score(row) >= 60;
  const cls = ["row", risky ? "risky" : "", selected ? "selected" : "", h?.isActive ? "active-row" : ""].filter(Boolean).join(" ");
  return (
    <tr class={cls} data-id={row.id} {...openableRow(() => onOpen(row.id))}>
      {h ? (
        <>
          <td class="mono" data-col="time">{formatClock(h.firstSeen)}</td>
          <td class="mono" data-col="time">{formatClock(h.lastSeen)}</td>
          <td>{h.hitCount}</td>
        </>
      ) : (
        <td class="mono" data-col="time">{formatClock((row as ConnectionRecord).timestamp)}</td>
      )}
      <td data-col="process">
        <div class="cut" title={visibleText(row.processName)}>
          <Name value={row.processName} />
          {h?.isActive ? <span class="active-tag">active</span> : null}
        </div>
        <div class="sub cut">PID {row.pid}</div>
      </td>
      <td><RemoteCell row={row} /></td>
      <td data-col="port">{row.remotePort}</td>
      <td>{row.protocol}</td>
      <td data-col="dir">
        {h ? null : <StatusDot state={risky ? "suspicious" : "established"} />}
        {capital(String(row.direction))}
      </td>
      <td class="wrap-cell" data-col="bytes">
        <span class="nowrap">{formatBytes(row.bytesReceived)}</span> / <span class="nowrap">{formatBytes(row.bytesSent)}</span>
      </td>
      <td data-col="risk"><ThreatBadge score={score(row)} /></td>
    </tr>
  );
});

/** Rows drawn beyond each edge of the part of the table in view, so Tab and a short scroll find them drawn. */
export const OVERSCAN_ROWS = 30;
/** The height of a row (two lines) until a drawn one has been measured. */
const ROW_HEIGHT_GUESS = 41;
/** Rows drawn while the table's box has not been laid out (no height yet). */
const UNMEASURED_ROWS = 60;

/** How close (in rows) the view may come to an edge of the drawn rows before the window moves. */
const KEEP_MARGIN_ROWS = 10;

type ScrollView = { top: number; height: number };
type RowRange = { start: number; end: number };
/** The rows drawn at the last render and what they were worked out from. */
type DrawnRows = { range: RowRange; count: number; rowHeight: number; height: number };

/** The rows in view of `view` and OVERSCAN_ROWS on each side; a first screenful while the box has no height. */
function rowRange(view: ScrollView, count: number, rowHeight: number): RowRange {
  if (view.height === 0) return { start: 0, end: Math.min(count, UNMEASURED_ROWS) };
  const first = Math.min(count, Math.floor(view.top / rowHeight));
  const last = Math.min(count, Math.ceil((view.top + view.height) / rowHeight));
  const start = Math.max(0, first - OVERSCAN_ROWS);
  const end = Math.min(count, last + OVERSCAN_ROWS);
  return { start, end: Math.max(start, end) };
}

/**
 * Whether the rows drawn serve `view` as they are: the same rows, row
 * height and box height, and the rows in view at least KEEP_MARGIN_ROWS
 * inside the drawn ones (or the drawn ones reach the table's end).
 */
function keepsDrawn(d: DrawnRows | null, view: ScrollView, count: number, rowHeight: number): d is DrawnRows {
  if (!d || d.count !== count || d.rowHeight !== rowHeight || d.height !== view.height) return false;
  if (view.height === 0) return true;
  const first = Math.floor(view.top / rowHeight);
  const last = Math.ceil((view.top + view.height) / rowHeight);
  return (d.range.start === 0 || first >= d.range.start + KEEP_MARGIN_ROWS) &&
    (d.range.end >= count || last <= d.range.end - KEEP_MARGIN_ROWS);
}

/**
 * The rows of a long table that are drawn: those in view in `box` and
 * OVERSCAN_ROWS on each side, from its scroll place and height; the rest
 * are spacers of their height. Opening the page or a filter that brings
 * back hundreds of rows then draws a screenful, not every row. A scroll
 * draws the page again only when the view nears an edge of the drawn rows,
 * not at every scroll event.
 */
function useRowWindow(box: { current: HTMLElement | null }, count: number, rowHeight: number): RowRange {
  const view = useRef<ScrollView>({ top: 0, height: 0 });
  const drawn = useRef<DrawnRows | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const read = () => {
      view.current = { top: el.scrollTop, height: el.clientHeight };
      const d = drawn.current;
      if (!d || !keepsDrawn(d, view.current, d.count, d.rowHeight)) redraw(0);
    };
    read();
    el.addEventListener("scroll", read, { passive: true });
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(read) : null;
    resized?.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      resized?.disconnect();
    };
  }, []);
  const d = drawn.current;
  const range = keepsDrawn(d, view.current, count, rowHeight) ? d.range : rowRange(view.current, count, rowHeight);
  drawn.current = { range, count, rowHeight, height: view.current.height };
  return range;
}

/** A row standing in for `rows` rows that are not drawn. */
function Spacer({ rows, height, columns }: { rows: number; height: number; columns: number }) {
  if (rows <= 0) return null;
  return (
    <tr class="row-spacer" aria-hidden="true">
      <td colSpan={columns} style={{ height: `${rows * height}px`, padding: 0, border: 0 }} />
    </tr>
  );
}

function LivePanel({ row, source, onClose }: { row: ConnectionRecord; source: Source; onClose: () => void }) {
  const [assessment, setAssessment] = useState<ThreatAssessment | null>(null);
  const [signature, setSignature] = useState<SignatureInfo | null>(null);
  const [sigLoading, setSigLoading] = useState(false);
  const [ruleMessage, setRuleMessage] = useState<string | null>(null);
  const live = useLive();
  useEffect(() => {
    setAssessment(null);
    setSignature(null);
    explainConnectionThreat(row.id).then((a) => live.current && setAssessment(a), () => {});
    if (row.executablePath) {
      setSigLoading(true);
      getFileSignature(row.executablePath)
        .then((s) => live.current && setSignature(s), () => {})
        .finally(() => live.current && setSigLoading(false));
    } else {
      setSigLoading(false);
    }
  }, [row.id, row.executablePath]);

  return (
    <DetailPanel
      open
      title={row.processName}
      titleKind="name"
      subtitle={`${String(row.direction).toUpperCase()} · ${row.protocol}`}
      onClose={onClose}
      footer={
        <>
          {ruleMessage ? <div class="rule-message">{ruleMessage}</div> : null}
          <RuleEditor
            processName={row.processName}
            executablePath={row.executablePath}
            disabled={source === "mock"}
            onMessage={setRuleMessage}
          />
        </>
      }
    >
      <DetailSection title="Connection">
        <DetailRow label="Destination" value={`${row.remoteIp}:${row.remotePort}`} />
        <DetailRow label="Domain" value={nameOr(row.domain)} />
        <DetailRow label="Local" value={`${row.localIp}:${row.localPort}`} />
        <DetailRow label="Protocol" value={row.protocol} />
        <DetailRow label="Direction" value={row.direction} />
        <DetailRow label="Time" value={formatAlertTime(row.timestamp)} />
      </DetailSection>
      <DetailSection title="Process">
        <DetailRow label="Name" value={<Name value={row.processName} />} />
        <DetailRow label="PID" value={row.pid} />
        <DetailRow label="Path" value={nameOr(row.executablePath)} tone="muted" />
      </DetailSection>
      <SignatureCard signature={signature} loading={sigLoading} />
      <DetailSection title="Traffic">
        <DetailRow label="Received" value={formatBytes(row.bytesReceived)} />
        <DetailRow label="Sent" value={formatBytes(row.bytesSent)} />
        <DetailRow label="Country" value={row.country || "—"} />
      </DetailSection>
      <DetailSection title="Threat intelligence">
        <RiskScoreRow score={assessment ? assessment.score : score(row)} />
        {assessment ? (
          <>
            <div class="detail-note">{assessment.why}</div>
            {(assessment.factors ?? [])
              .filter((f) => f.weight > 0)
              .map((f) => (
                <div class="factor" key={f.code}>
                  • {f.label} <span class="mono">+{f.weight}</span>
                </div>
              ))}
          </>
        ) : (
          <div class="detail-note">Loading Why? factors…</div>
        )}
      </DetailSection>
    </DetailPanel>
  );
}

function HistoryPanel({ row, onClose }: { row: HistoryRow; onClose: () => void }) {
  return (
    <DetailPanel
      open
      title={row.processName}
      titleKind="name"
      subtitle={`${String(row.direction).toUpperCase()} · ${row.protocol}${row.isActive ? " · ACTIVE" : ""}`}
      onClose={onClose}
    >
      <DetailSection title="History">
        <DetailRow label="First seen" value={formatAlertTime(row.firstSeen)} />
        <DetailRow label="Last seen" value={formatAlertTime(row.lastSeen)} />
        <DetailRow label="Observations" value={row.hitCount} />
        <DetailRow label="Status" value={row.isActive ? "Active now" : "Closed"} tone={row.isActive ? "success" : "muted"} />
      </DetailSection>
      <DetailSection title="Connection">
        <DetailRow label="Destination" value={`${row.remoteIp}:${row.remotePort}`} />
        <DetailRow label="Domain" value={nameOr(row.domain)} />
        <DetailRow label="Local" value={`${row.localIp}:${row.localPort}`} />
        <DetailRow label="Protocol" value={row.protocol} />
        <DetailRow label="Direction" value={row.direction} />
      </DetailSection>
      <DetailSection title="Process">
        <DetailRow label="Name" value={<Name value={row.processName} />} />
        <DetailRow label="PID" value={row.pid} />
        <DetailRow label="Path" value={nameOr(row.executablePath)} tone="muted" />
      </DetailSection>
      <DetailSection title="Risk">
        <RiskScoreRow label="Score" score={score(row)} />
      </DetailSection>
    </DetailPanel>
  );
}

export function ConnectionsPage({ query }: { query?: URLSearchParams }) {
  const [mode, setMode] = useState<Mode>("live");
  const [typed, setTyped] = useState("");
  const search = useDebounced(typed, SEARCH_DEBOUNCE_MS);
  const [dir, setDir] = useState<DirFilter>("all");
  const [proto, setProto] = useState<ProtoFilter>("all");
  const [range, setRange] = useState<HistoryRange>("24h");
  const [liveRows, setLiveRows] = useState<ConnectionRecord[]>([]);
  const [historyRows, setHistoryRows] = useState<HistoryRow[]>([]);
  // The source of the live rows; the history has its own error, shown whenever the history is.
  const [source, setSource] = useState<Source>("loading");
  const [error, setError] = useState<string | null>(null);
  const [historyError, setHistoryError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const live = useLive();
  const filters = useRef({ search, dir, proto, range });
  filters.current = { search, dir, proto, range };

  const loadLive = async (fresh: boolean) => {
    setBusy(true);
    try {
      const rows = await (fresh ? refreshConnections(500) : listConnections(500));
      if (!live.current) return;
      setLiveRows((before) => keepUnchanged(before, Array.isArray(rows) ? rows : [], byId));
      setSource(fresh ? "live" : "sqlite");
      setError(null);
    } catch (first) {
      try {
        const rows = await listConnections(500);
        if (!live.current) return;
        setLiveRows((before) => keepUnchanged(before, Array.isArray(rows) ? rows : [], byId));
        setSource("sqlite");
        setError(null);
      } catch {
        if (!live.current) return;
        setLiveRows([...SAMPLE_CONNECTIONS]);
        setSource("mock");
        setError(errorText(first, MOCK_FALLBACK));
      }
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const searchHistory = async () => {
    const f = filters.current;
    setBusy(true);
    try {
      const span = RANGE_SPAN[f.range];
      const rows = await searchConnectionHistory({
        query: f.search.trim() || null,
        direction: f.dir,
        protocol: f.proto,
        sinceMs: span === null ? null : Date.now() - span,
        limit: 1000,
      });
      if (!live.current) return;
      setHistoryRows((before) => keepUnchanged(before, Array.isArray(rows) ? rows : [], byId));
      setHistoryError(null);
    } catch (e) {
      if (!live.current) return;
      setHistoryRows([]);
      setHistoryError(errorText(e, "History search failed"));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  useEffect(() => {
    if (mode === "live") {
      void loadLive(true);
      return everyWhileShown(() => void loadLive(false), LIVE_POLL_MS, { now: false });
    }
    void searchHistory();
    return undefined;
  }, [mode, search, dir, proto, range]);

  const refresh = () => (mode === "live" ? void loadLive(true) : void searchHistory());

  const shownLive = useMemo(() => filterLive(liveRows, dir, proto, search), [liveRows, dir, proto, search]);
  const shownHistory = useMemo(() => historyRows.filter((r) => matchesSearch(r, search)), [historyRows, search]);
  const rows: Conn[] = mode === "live" ? shownLive : shownHistory;

  // A toast's connection: select it once it is listed, then drop the parameter.
  const focus = query?.get("focus") ?? null;
  useEffect(() => {
    if (!focus || rows.length === 0) return;
    if (rows.some((r) => r.id === focus)) {
      setSelected(focus);
      clearRouteQuery();
    }
  }, [focus, rows]);

  const selectedRow = selected ? rows.find((r) => r.id === selected) ?? null : null;
  const open = useCallback((id: string) => setSelected(id), []);
  const box = useRef<HTMLDivElement>(null);
  const tbody = useRef<HTMLTableSectionElement>(null);
  const [rowHeight, setRowHeight] = useState(ROW_HEIGHT_GUESS);
  const { start, end } = useRowWindow(box, rows.length, rowHeight);
  const body = rows.slice(start, end).map((r) => (
    <ConnectionRow key={r.id} row={r} history={mode === "history"} selected={r.id === selected} onOpen={open} />
  ));
  // The spacers take the measured height of a drawn row, so the scroll bar is the whole table's.
  useLayoutEffect(() => {
    const drawn = tbody.current?.querySelector("tr.row")?.getBoundingClientRect().height ?? 0;
    if (drawn > 0 && Math.abs(drawn - rowHeight) > 0.5) setRowHeight(drawn);
  });
  const loading = mode === "live" && source === "loading";
  const columns = mode === "live" ? 8 : 10;

  return (
    <div class="page table-page">
      <div class="toolbar dense">
        <SegmentedControl
          label="Mode"
          options={[{ id: "live", label: "Live" }, { id: "history", label: "History" }] as const}
          value={mode}
          onChange={setMode}
        />
        <input
          class="search grow"
          type="search"
          placeholder="Search process, IP, domain, port…"
          aria-label="Search connections"
          value={typed}
          onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
        />
        <SegmentedControl
          label="Direction"
          options={[{ id: "all", label: "All" }, { id: "outbound", label: "Out" }, { id: "inbound", label: "In" }] as const}
          value={dir}
          onChange={setDir}
        />
        <SegmentedControl
          label="Protocol"
          options={[{ id: "all", label: "Proto" }, { id: "TCP", label: "TCP" }, { id: "UDP", label: "UDP" }] as const}
          value={proto}
          onChange={setProto}
        />
        {mode === "history" ? (
          <SegmentedControl
            label="Range"
            options={[{ id: "1h", label: "1h" }, { id: "24h", label: "24h" }, { id: "7d", label: "7d" }, { id: "all", label: "All" }] as const}
            value={range}
            onChange={setRange}
          />
        ) : null}
        <span class="spacer" />
        <button class="outline" aria-disabled={busy} onClick={() => busy || refresh()}>
          <Icon name="refresh" size={12} class={busy ? "spin" : ""} /> Refresh
        </button>
      </div>
      {mode === "live" && source === "mock" && error ? (
        <div class="strip warning" data-testid="mock-warning">
          {error}. Run with <span class="mono">{DEV_COMMAND}</span> for SQLite.
        </div>
      ) : null}
      {mode === "history" && historyError ? (
        <div class="strip warning" role="alert" data-testid="history-error">{historyError}</div>
      ) : null}
      <div class="table-wrap scroll-box" tabIndex={0} role="region" aria-label="Connections table" ref={box}>
        <table class={mode === "live" ? "data connections" : "data connections history"}>
          {mode === "live" ? (
            <colgroup>
              <col class="col-time" /><col /><col /><col class="col-port" /><col class="col-proto" />
              <col class="col-dir" /><col class="col-bytes" /><col class="col-risk" />
            </colgroup>
          ) : (
            <colgroup>
              <col class="col-time" /><col class="col-time" /><col class="col-hits" /><col /><col />
              <col class="col-port" /><col class="col-proto" /><col class="col-dir-plain" /><col class="col-bytes" />
              <col class="col-risk" />
            </colgroup>
          )}
          <thead>
            <tr>
              {mode === "live" ? <th>Time</th> : <><th>First</th><th>Last</th><th>Hits</th></>}
              <th>Process</th><th>Remote</th><th>Port</th><th>Proto</th><th>Dir</th><th>↓ / ↑</th><th>Risk</th>
            </tr>
          </thead>
          <tbody ref={tbody}>
            {loading ? (
              <tr><td colSpan={columns}>Loading…</td></tr>
            ) : (
              <>
                <Spacer rows={start} height={rowHeight} columns={columns} />
                {body}
                <Spacer rows={rows.length - end} height={rowHeight} columns={columns} />
              </>
            )}
          </tbody>
        </table>
      </div>
      {/* What the table shows, under it, so the switches keep one line: the badge names the rows shown (the
          history's, or where the live rows came from) and the count says how many. */}
      <div class="table-foot">
        <SourceBadge source={mode === "history" ? "history" : source} />
        <span class="count slot" data-testid="row-count">{rows.length} rows</span>
      </div>
      {selectedRow && mode === "live" ? (
        <LivePanel row={selectedRow as ConnectionRecord} source={source} onClose={() => setSelected(null)} />
      ) : null}
      {selectedRow && mode === "history" ? <HistoryPanel row={selectedRow as HistoryRow} onClose={() => setSelected(null)} /> : null}
    </div>
  );
}
