// Every application with connections: publisher, firewall state, share of
// the session's traffic, connections and risk.
import { useEffect, useMemo, useState } from "preact/hooks";
import { getFileSignature, listApplications, peekFileSignatures } from "../bridge/commands";
import type { AppSummary, SignatureInfo } from "../bridge/types";
import { DetailPanel, DetailRow, DetailSection, openableRow, RiskScoreRow } from "../components/DetailPanel";
import { SignatureCard } from "../components/SignatureCard";
import { UsageBar } from "../components/UsageBar";
import { StatusDot, ThreatBadge } from "../components/badges";
import { useLive, usePolling } from "../components/hooks";
import { Name } from "../components/Name";
import { RuleEditor } from "../components/RuleEditor";
import { formatAlertTime, formatBytes, ruleState, signatureLabel, type RuleState } from "../format";
import { visibleText } from "../visible";
import { SAMPLE_APPLICATIONS } from "./sampleData";

export const APPS_POLL_MS = 12_000;

export interface AppRow {
  id: string;
  processName: string;
  pid: number;
  executablePath: string;
  downloadBytes: number;
  uploadBytes: number;
  connections: number;
  topHost: string;
  country: string | null;
  firstSeen: number;
  threatScore: number;
  signature: "valid" | "invalid" | "unsigned" | "unknown";
  publisher: string;
  firewall: RuleState;
}

export function buildRow(app: AppSummary, sig: SignatureInfo | undefined): AppRow {
  const status = sig?.status;
  const signature = status === "valid" || status === "invalid" || status === "unsigned" ? status : "unknown";
  const publisher =
    sig?.publisher?.trim() || (status === "unsigned" ? "Unsigned" : status === "pending" ? "Checking…" : "Unknown");
  return {
    id: app.id,
    processName: app.processName,
    pid: app.pid,
    executablePath: app.executablePath || "—",
    downloadBytes: app.downloadBytes ?? 0,
    uploadBytes: app.uploadBytes ?? 0,
    connections: app.connections ?? 0,
    topHost: app.topHost ?? "",
    country: app.country ?? null,
    firstSeen: app.firstSeen,
    threatScore: app.threatScore ?? 0,
    signature,
    publisher,
    firewall: ruleState(app.inboundAction, app.outboundAction),
  };
}

const sampleRows = (): AppRow[] =>
  SAMPLE_APPLICATIONS.map((a) => ({
    ...buildRow(a, { path: a.executablePath ?? "", status: a.signature, publisher: a.publisher }),
    publisher: a.publisher,
  }));

export interface Totals {
  download: number;
  upload: number;
  total: number;
  blocked: number;
  ask: number;
  count: number;
  top: AppRow[];
}

export function totalsOf(rows: readonly AppRow[]): Totals {
  const download = rows.reduce((s, r) => s + r.downloadBytes, 0);
  const upload = rows.reduce((s, r) => s + r.uploadBytes, 0);
  const traffic = (r: AppRow) => r.downloadBytes + r.uploadBytes;
  return {
    download,
    upload,
    total: download + upload,
    blocked: rows.filter((r) => r.firewall === "blocked").length,
    ask: rows.filter((r) => r.firewall === "ask").length,
    count: rows.length,
    top: [...rows].sort((a, b) => traffic(b) - traffic(a)).slice(0, 6),
  };
}

/** A row's share of all traffic in percent; 0 when there is none. */
export const shareOf = (row: AppRow, total: number): number =>
  total > 0 ? ((row.downloadBytes + row.uploadBytes) / total) * 100 : 0;

/** The share as the Traffic share list prints it: "<1" for a sliver. */
export const shareText = (share: number): string => (share > 0 && share < 1 ? "<1" : String(Math.round(share)));

export function matchesApp(row: AppRow, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === "") return true;
  return [row.processName, row.publisher, row.topHost].some((v) => v.toLowerCase().includes(q));
}

const capital = (s: string) => s[0].toUpperCase() + s.slice(1);
const firewallTone = (f: RuleState) => (f === "blocked" ? "danger" : f === "ask" ? "warning" : "success");

function AppPanel(props: { row: AppRow; total: number; live: boolean; onClose: () => void; onRuleChanged: () => void }) {
  const { row, total } = props;
  const [signature, setSignature] = useState<SignatureInfo | null>(null);
  const [sigLoading, setSigLoading] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const alive = useLive();
  useEffect(() => {
    setSignature(null);
    setMessage(null);
    if (props.live && row.executablePath !== "—") {
      setSigLoading(true);
      getFileSignature(row.executablePath)
        .then((s) => alive.current && setSignature(s), () => {})
        .finally(() => alive.current && setSigLoading(false));
    } else {
      setSigLoading(false);
    }
  }, [row.id, row.executablePath, props.live]);

  const share = shareOf(row, total);
  const blocked = row.firewall === "blocked";
  return (
    <DetailPanel
      open
      title={row.processName}
      titleKind="name"
      subtitle={`PID ${row.pid}`}
      onClose={props.onClose}
      footer={
        <>
          <div class="rule-message">
            {message ?? "Block applies to Windows Firewall (UAC once if needed). Close and reopen the app so old connections drop."}
          </div>
          <RuleEditor
            processName={row.processName}
            executablePath={row.executablePath}
            showAsk
            disabled={!props.live}
            onMessage={setMessage}
            onChanged={props.onRuleChanged}
          />
        </>
      }
    >
      <DetailSection title="Usage">
        <DetailRow label="Share of traffic" value={`${share.toFixed(1)}%`} />
        <UsageBar percent={share} tone={blocked ? "danger" : null} />
        <DetailRow label="Download" value={formatBytes(row.downloadBytes)} />
        <DetailRow label="Upload" value={formatBytes(row.uploadBytes)} />
        <DetailRow label="Connections" value={row.connections} />
      </DetailSection>
      <DetailSection title="File">
        <DetailRow label="Path" value={<Name value={row.executablePath} />} tone="muted" />
        <DetailRow label="First seen" value={formatAlertTime(row.firstSeen)} tone="muted" />
      </DetailSection>
      <SignatureCard signature={signature} loading={sigLoading} />
      <DetailSection title="Network">
        <DetailRow label="Top host" value={<Name value={row.topHost} />} />
        <DetailRow label="Country" value={row.country || "—"} />
      </DetailSection>
      <DetailSection title="Firewall">
        <DetailRow label="Status" value={row.firewall} tone={firewallTone(row.firewall)} />
        <div class="detail-note">Use Block / Allow / Clear below. Clear restores default (no custom rule).</div>
      </DetailSection>
      <DetailSection title="Risk">
        <RiskScoreRow label="Score" score={row.threatScore} />
        <div class="detail-note">
          Signature: {signatureLabel(signature?.status ?? row.signature)}. See Threat Center for Why? factors.
        </div>
      </DetailSection>
    </DetailPanel>
  );
}

export function ApplicationsPage(_props: { query?: URLSearchParams }) {
  const [rows, setRows] = useState<AppRow[]>([]);
  const [source, setSource] = useState<"loading" | "live" | "mock">("loading");
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const live = useLive();

  const load = async () => {
    let apps: AppSummary[];
    try {
      const answer = await listApplications(200);
      apps = Array.isArray(answer) ? answer : [];
    } catch {
      if (!live.current) return;
      setRows(sampleRows());
      setSource("mock");
      return;
    }
    const paths = [...new Set(apps.map((a) => a.executablePath).filter((p): p is string => !!p))];
    const byPath = new Map<string, SignatureInfo>();
    try {
      for (const s of await peekFileSignatures(paths)) if (s?.path) byPath.set(s.path.toLowerCase(), s);
    } catch {
      // every row goes without a signature
    }
    if (!live.current) return;
    setRows(apps.map((a) => buildRow(a, a.executablePath ? byPath.get(a.executablePath.toLowerCase()) : undefined)));
    setSource("live");
  };

  usePolling(() => void load(), APPS_POLL_MS);

  const totals = useMemo(() => totalsOf(rows), [rows]);
  const matching = useMemo(() => rows.filter((r) => matchesApp(r, search)), [rows, search]);
  const selectedRow = selected ? matching.find((r) => r.id === selected) ?? null : null;
  const pct = (part: number) => (totals.total > 0 ? (part / totals.total) * 100 : 0);

  return (
    <div class="page">
      <div class="figures four">
        <div class="card" data-figure="Apps seen">
          <div class="figure-label caps">Apps seen</div>
          <div class="figure-value big">{totals.count}</div>
          <div class="figure-hint">{totals.blocked} blocked · {totals.ask} ask</div>
        </div>
        <div class="card" data-figure="Download">
          <div class="figure-label caps">Download</div>
          <div class="figure-value big">{formatBytes(totals.download)}</div>
          <UsageBar percent={pct(totals.download)} />
        </div>
        <div class="card" data-figure="Upload">
          <div class="figure-label caps">Upload</div>
          <div class="figure-value big">{formatBytes(totals.upload)}</div>
          <UsageBar percent={pct(totals.upload)} tone="muted" />
        </div>
        <div class="card" data-figure="Total traffic">
          <div class="figure-label caps">Total traffic</div>
          <div class="figure-value big">{formatBytes(totals.total)}</div>
          <div class="figure-hint">Across listed processes</div>
        </div>
      </div>
      {rows.length > 0 ? (
        <section class="card" data-testid="traffic-share">
          <div class="card-head">
            <h2>Traffic share</h2>
            <span class="count">{totals.total > 0 ? "Session share · live" : "Waiting for network activity…"}</span>
          </div>
          {totals.total === 0 ? (
            <div class="strip">
              Share fills as Pelvorn samples live bandwidth and attributes it across open connections. Use the network for
              a few seconds — values update automatically.
            </div>
          ) : (
            totals.top.map((r) => {
              const share = shareOf(r, totals.total);
              return (
                <button class="share-line" key={r.id} data-id={r.id} onClick={() => setSelected(r.id)}>
                  <span class="share-name"><Name value={r.processName} /></span>
                  <UsageBar percent={share} tone={r.firewall === "blocked" ? "danger" : null} />
                  <span class="share-pct" data-testid="share-pct">{shareText(share)}%</span>
                  <span class="share-bytes">{formatBytes(r.downloadBytes + r.uploadBytes)}</span>
                </button>
              );
            })
          )}
        </section>
      ) : null}
      <div class="toolbar">
        <input
          class="search narrow"
          type="search"
          placeholder="Search apps, publisher, host…"
          value={search}
          onInput={(e) => setSearch((e.target as HTMLInputElement).value)}
        />
        <span class="spacer" />
        {source === "live" ? <span class="badge tone-success" data-testid="source-badge">live</span> : null}
        {source === "mock" ? <span class="badge tone-warning" data-testid="source-badge">mock</span> : null}
        <span class="count" data-testid="row-count">
          {matching.length} apps{source === "live" ? " · Block may ask for UAC once" : ""}
        </span>
      </div>
      <div class="table-wrap scroll-box" tabIndex={0} role="region" aria-label="Applications table">
        <table class="data applications">
          <colgroup>
            <col /><col /><col class="col-status" /><col class="col-usage" /><col class="col-conns" />
            <col class="col-size" /><col class="col-size" /><col class="col-risk" />
          </colgroup>
          <thead>
            <tr>
              <th>Application</th><th>Publisher</th><th>Status</th><th>Usage</th><th>Conns</th><th>↓</th><th>↑</th><th>Risk</th>
            </tr>
          </thead>
          <tbody>
            {source === "loading" ? (
              <tr><td colSpan={8}>Loading applications…</td></tr>
            ) : matching.length === 0 ? (
              <tr><td colSpan={8}>No applications match.</td></tr>
            ) : (
              matching.map((r) => {
                const share = shareOf(r, totals.total);
                const blocked = r.firewall === "blocked";
                const cls = ["row", blocked || r.threatScore >= 60 ? "risky" : "", r.id === selected ? "selected" : ""]
                  .filter(Boolean)
                  .join(" ");
                return (
                  <tr key={r.id} class={cls} data-id={r.id} {...openableRow(() => setSelected(r.id))}>
                    <td data-col="process">
                      <div class="cut" title={visibleText(r.processName)}><Name value={r.processName} /></div>
                      <div class="sub cut">PID {r.pid}</div>
                    </td>
                    <td title={visibleText(r.publisher)} data-testid="publisher"><Name value={r.publisher} /></td>
                    <td data-col="status"><StatusDot state={r.firewall} />{capital(r.firewall)}</td>
                    <td>
                      <div class="usage-cell">
                        <UsageBar percent={share} tone={blocked ? "danger" : null} />
                        <span data-testid="usage-pct">{Math.round(share)}%</span>
                      </div>
                    </td>
                    <td>{r.connections}</td>
                    <td>{formatBytes(r.downloadBytes)}</td>
                    <td>{formatBytes(r.uploadBytes)}</td>
                    <td data-col="risk"><ThreatBadge score={r.threatScore} /></td>
                  </tr>
                );
              })
            )}
          </tbody>
        </table>
      </div>
      {selectedRow ? (
        <AppPanel
          row={selectedRow}
          total={totals.total}
          live={source === "live"}
          onClose={() => setSelected(null)}
          onRuleChanged={() => void load()}
        />
      ) : null}
    </div>
  );
}
