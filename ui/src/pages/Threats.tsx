// The threat center: current connections with their risk score, level and
// the weighted factors behind it.
import { memo } from "preact/compat";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { getThreatSummary, listThreatAssessments } from "../bridge/commands";
import { errorText } from "../bridge/errors";
import type { ThreatAssessment, ThreatSummary } from "../bridge/types";
import { DetailPanel, DetailRow, DetailSection, openableRow } from "../components/DetailPanel";
import { ThreatBadge } from "../components/badges";
import { everyWhileShown, useLive } from "../components/hooks";
import { keepUnchanged } from "../components/keepUnchanged";
import { Name, nameOr } from "../components/Name";
import { RuleEditor } from "../components/RuleEditor";
import { threatLevelLabel, threatLevelStyle } from "../format";
import { Icon } from "../shell/icons";
import { visibleText } from "../visible";

export const THREATS_POLL_MS = 12_000;

type Filter = "elevated" | "all" | "critical" | "high" | "medium" | "low" | "safe";
const FILTERS: readonly { id: Filter; label: string }[] = [
  { id: "elevated", label: "Elevated" },
  { id: "all", label: "All" },
  { id: "critical", label: "Critical" },
  { id: "high", label: "High" },
  { id: "medium", label: "Medium" },
  { id: "low", label: "Low" },
  { id: "safe", label: "Safe" },
];

export const shownAssessments = (all: readonly ThreatAssessment[], filter: Filter): ThreatAssessment[] =>
  filter === "elevated" || filter === "all" ? [...all] : all.filter((a) => a.level === filter);

const CARDS: readonly { key: keyof ThreatSummary; label: string; cls: string }[] = [
  { key: "total", label: "Total", cls: "neutral" },
  { key: "critical", label: "Critical", cls: "critical" },
  { key: "high", label: "High", cls: "high" },
  { key: "medium", label: "Medium", cls: "medium" },
  { key: "low", label: "Low", cls: "low" },
  { key: "safe", label: "Safe", cls: "safe" },
];

const byConnection = (a: ThreatAssessment) => a.connectionId;

// One row of the table, memoised: a poll that keeps an assessment (and its
// object, see keepUnchanged) skips the row and its rule editor.
const ThreatRow = memo(function ThreatRow({ a, selected, onSelect, onMessage }: {
  a: ThreatAssessment;
  selected: boolean;
  onSelect: (id: string) => void;
  onMessage: (message: string | null) => void;
}) {
  return (
    <tr data-id={a.connectionId} class={selected ? "row selected" : "row"} {...openableRow(() => onSelect(a.connectionId))}>
      <td data-col="risk"><ThreatBadge score={a.score} /></td>
      <td data-col="process">
        <div class="cut" title={visibleText(a.processName)}><Name value={a.processName} /></div>
        <div class="mono sub tiny cut">{a.protocol} · {a.direction}</div>
      </td>
      <td class="mono" data-col="remote">
        <div class="cut" title={`${a.remoteIp}:${a.remotePort}`}>{a.remoteIp}:{a.remotePort}</div>
        {a.domain ? <div class="sub cut" title={visibleText(a.domain)}><Name value={a.domain} /></div> : null}
      </td>
      <td class="wrap-cell"><div class="why">{a.why}</div></td>
      <td onClick={(e) => e.stopPropagation()} class="wrap-cell">
        <RuleEditor compact showStatus={false} processName={a.processName} executablePath={a.executablePath} onMessage={onMessage} />
      </td>
    </tr>
  );
});

const PANEL_NOTE =
  "Block / Allow applies to this process on Windows Firewall. UAC may appear once. Fully quit the app if traffic continues.";

/** How many of the latest connections the native side scores for the counts. */
export const SCORED_CONNECTIONS = 2000;

export function ThreatsPage(_props: { query?: URLSearchParams }) {
  const [assessments, setAssessments] = useState<ThreatAssessment[]>([]);
  const [summary, setSummary] = useState<ThreatSummary | null>(null);
  const [filter, setFilter] = useState<Filter>("elevated");
  const [loading, setLoading] = useState(true);
  // Once an answer is shown, a reload keeps it (rows or empty text) until the next answer.
  const [answered, setAnswered] = useState(false);
  const [selected, setSelectedId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const live = useLive();
  const current = useRef(filter);
  current.current = filter;

  const load = async () => {
    setLoading(true);
    try {
      const [list, sum] = await Promise.all([
        listThreatAssessments(current.current === "elevated" ? 40 : 0, 200),
        getThreatSummary(),
      ]);
      if (!live.current) return;
      setAssessments((before) => keepUnchanged(before, Array.isArray(list) ? list : [], byConnection));
      setSummary(sum);
      setError(null);
    } catch (e) {
      if (!live.current) return;
      setAssessments([]);
      setSummary(null);
      setError(errorText(e, "Failed to load threats"));
    } finally {
      if (live.current) {
        setLoading(false);
        setAnswered(true);
      }
    }
  };

  useEffect(() => {
    return everyWhileShown(() => void load(), THREATS_POLL_MS);
  }, [filter]);

  const chosen = useRef(selected);
  chosen.current = selected;
  const select = useCallback((id: string | null) => {
    if (id !== chosen.current) setMessage(null);
    setSelectedId(id);
  }, []);

  const rows = shownAssessments(assessments, filter);
  const open = selected
    ? rows.find((a) => a.connectionId === selected) ?? assessments.find((a) => a.connectionId === selected) ?? null
    : null;

  return (
    <div class="page table-page">
      <div class="card-head">
        <div>
          <h2 class="page-heading">Threat Center</h2>
          <div class="muted">
            Heuristic risk score 0–100 with explainable Why? factors (local MVP — VirusTotal comes later).
          </div>
        </div>
        <button class="outline" onClick={() => void load()}>
          <Icon name="refresh" size={12} class={loading ? "spin" : ""} /> Refresh
        </button>
      </div>
      {summary ? (
        <div class="threat-cards" data-testid="threat-cards">
          {CARDS.map((c) => (
            <div key={c.key} class={`threat-card ${c.cls}`} data-card={c.label}>
              <div class="figure-label caps">{c.label}</div>
              <div class="figure-value">{summary[c.key] ?? 0}</div>
            </div>
          ))}
        </div>
      ) : null}
      {summary ? (
        <div class="caption" data-testid="threat-scope">
          The counts cover the {SCORED_CONNECTIONS.toLocaleString("en-US")} most recent scored connections.
        </div>
      ) : null}
      <div class="toolbar filter-buttons">
        {FILTERS.map((f) => (
          <button key={f.id} class={f.id === filter ? "primary small" : "outline"} aria-pressed={f.id === filter} onClick={() => setFilter(f.id)}>
            {f.label}
          </button>
        ))}
      </div>
      {error ? <div class="strip warning" data-testid="threats-error">{error}</div> : null}
      {message ? <div class="strip" data-testid="threats-message">{message}</div> : null}
      <div class="table-wrap scroll-box" tabIndex={0} role="region" aria-label="Threats table">
        <table class="data threats">
          <colgroup>
            <col class="col-risk" /><col /><col /><col /><col class="col-rules" />
          </colgroup>
          <thead>
            <tr><th>Risk</th><th>Process</th><th>Remote</th><th>Why?</th><th>Firewall</th></tr>
          </thead>
          <tbody>
            {rows.length === 0 && answered ? (
              <tr>
                <td colSpan={5} class="empty-row">
                  <Icon name="shield" class="tone-success" /> No connections match this filter.
                </td>
              </tr>
            ) : (
              rows.map((a) => (
                <ThreatRow key={a.connectionId} a={a} selected={a.connectionId === selected} onSelect={select} onMessage={setMessage} />
              ))
            )}
          </tbody>
        </table>
      </div>
      {open ? (
        <DetailPanel
          open
          title={open.processName}
          titleKind="name"
          subtitle={`${threatLevelLabel(open.level)} · ${open.score}`}
          onClose={() => select(null)}
          footer={
            <>
              <div class="rule-message">{message ?? PANEL_NOTE}</div>
              <RuleEditor processName={open.processName} executablePath={open.executablePath} onMessage={setMessage} />
            </>
          }
        >
          <div>
            <span class={`badge tone-${threatLevelStyle(open.level)}`}>
              <Icon name="shieldAlert" size={12} /> {threatLevelLabel(open.level)} · {open.score}
            </span>
          </div>
          <DetailSection title="Why?">
            <div class="why-text">{open.why}</div>
            {(open.factors ?? []).map((f) => (
              <div class="detail-row factor" key={f.code}>
                <span>{f.label}</span>
                <span class="mono">{f.weight > 0 ? `+${f.weight}` : "—"}</span>
              </div>
            ))}
          </DetailSection>
          <DetailSection title="Connection">
            <DetailRow label="Remote" value={`${open.remoteIp}:${open.remotePort}`} />
            <DetailRow label="Protocol" value={open.protocol} />
            <DetailRow label="Direction" value={open.direction} />
            <DetailRow label="Domain" value={nameOr(open.domain)} />
            <DetailRow label="Country" value={open.country || "—"} />
            <DetailRow label="Path" value={nameOr(open.executablePath)} />
          </DetailSection>
        </DetailPanel>
      ) : null}
    </div>
  );
}
