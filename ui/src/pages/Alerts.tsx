// The security log: newest first, by category and unread state.
import { useEffect, useRef, useState } from "preact/hooks";
import { listSecurityAlerts, markAllSecurityAlertsRead, markSecurityAlertRead } from "../bridge/commands";
import { errorText, NATIVE_HINT } from "../bridge/errors";
import { useEvent } from "../bridge/events";
import type { AlertCategory, SecurityAlert } from "../bridge/types";
import { heldWhile } from "../components/busy";
import { DetailPanel, DetailRow, DetailSection } from "../components/DetailPanel";
import { Name, Shown } from "../components/Name";
import { SegmentedControl } from "../components/SegmentedControl";
import { clearRouteQuery, everyWhileShown, useLive } from "../components/hooks";
import { RuleEditor } from "../components/RuleEditor";
import { categoryLabel, formatAlertTime, severityStyles } from "../format";
import { Icon } from "../shell/icons";

export const ALERTS_POLL_MS = 15_000;
export const ALERTS_FALLBACK = "Alerts unavailable";

type Filter = "all" | AlertCategory;
const CATEGORIES: readonly { id: Filter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "connection", label: "Connections" },
  { id: "ask", label: "Ask" },
  { id: "firewall", label: "Firewall" },
  { id: "security", label: "Security" },
];

const CATEGORY_ICON: Record<string, string> = { ask: "shieldQuestion", firewall: "shield", security: "shieldAlert" };

/** Where an alert points: the domain, else the address, then ":" and the port (`noPort` when none). */
function Destination({ alert, noPort = "" }: { alert: SecurityAlert; noPort?: string }) {
  return (
    <>
      <Name value={alert.domain || alert.remoteIp} />:{alert.remotePort ?? noPort}
    </>
  );
}

function AlertLine({ alert, selected, onOpen }: { alert: SecurityAlert; selected: boolean; onOpen: () => void }) {
  const sev = severityStyles(alert.severity);
  const cls = ["alert-line", alert.read ? "" : "unread", selected ? "selected" : ""].filter(Boolean).join(" ");
  return (
    <button class={cls} data-id={alert.id} onClick={onOpen}>
      <span class="alert-icon" style={{ color: sev.color, borderColor: sev.border, background: sev.fill }}>
        <Icon name={CATEGORY_ICON[alert.category] ?? "bell"} />
      </span>
      <span class="alert-main">
        <span class="alert-title">
          <Shown text={alert.title} />
          <span class="alert-tag">{categoryLabel(alert.category)}</span>
          {alert.read ? null : <span class="alert-new">New</span>}
        </span>
        <span class="alert-detail">
          <Shown text={alert.detail} />
        </span>
        {alert.processName ? (
          <span class="mono sub" data-testid="alert-target">
            <Name value={alert.processName} />
            {alert.remoteIp ? (
              <>
                {" → "}
                <Destination alert={alert} />
              </>
            ) : null}
          </span>
        ) : null}
      </span>
      <span class="alert-time">{formatAlertTime(alert.timestamp)}</span>
    </button>
  );
}

export function AlertsPage({ query }: { query?: URLSearchParams }) {
  const [alerts, setAlerts] = useState<SecurityAlert[]>([]);
  const [category, setCategory] = useState<Filter>("all");
  const [unreadOnly, setUnreadOnly] = useState(false);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const live = useLive();
  const filter = useRef({ category, unreadOnly });
  filter.current = { category, unreadOnly };

  // A load after a rule change keeps the editor's message, which it has just shown.
  const load = async (full: boolean, keepMessage = false) => {
    const f = filter.current;
    if (full) setLoading(true);
    try {
      const list = await listSecurityAlerts({
        limit: 200,
        category: f.category === "all" ? null : f.category,
        unreadOnly: f.unreadOnly,
      });
      if (!live.current) return;
      setAlerts(Array.isArray(list) ? list : []);
      if (!keepMessage) setMessage(null);
    } catch (e) {
      if (!live.current) return;
      if (full) setAlerts([]);
      setMessage(errorText(e, ALERTS_FALLBACK, NATIVE_HINT));
    } finally {
      if (live.current) setLoading(false);
    }
  };

  useEffect(() => {
    void load(true);
  }, [category, unreadOnly]);
  useEffect(() => {
    return everyWhileShown(() => void load(false), ALERTS_POLL_MS, { now: false });
  }, []);
  useEvent("security-alert", () => void load(false));

  const markRead = (id: string) => setAlerts((list) => list.map((a) => (a.id === id ? { ...a, read: true } : a)));

  const open = (a: SecurityAlert) => {
    setSelected(a.id);
    if (!a.read) {
      markSecurityAlertRead(a.id).then(() => live.current && markRead(a.id), () => {});
    }
  };

  const markAll = async () => {
    try {
      await markAllSecurityAlertsRead(filter.current.category === "all" ? null : filter.current.category);
    } catch {
      // not shown
    }
    if (live.current) void load(false);
  };

  // A toast's alert: select and read it once it is listed, then drop the parameter.
  const focus = query?.get("focus") ?? null;
  useEffect(() => {
    if (!focus || alerts.length === 0) return;
    const found = alerts.find((a) => a.id === focus);
    if (!found) return;
    setSelected(found.id);
    if (!found.read) {
      markRead(found.id);
      markSecurityAlertRead(found.id).catch(() => {});
    }
    clearRouteQuery();
  }, [focus, alerts]);

  const unread = alerts.filter((a) => !a.read).length;
  const current = selected ? alerts.find((a) => a.id === selected) ?? null : null;

  return (
    <div class="page">
      <div class="toolbar">
        <SegmentedControl label="Category" options={CATEGORIES} value={category} onChange={setCategory} />
        <label class="checkbox">
          <input type="checkbox" checked={unreadOnly} onChange={(e) => setUnreadOnly((e.target as HTMLInputElement).checked)} />
          Unread only
        </label>
        <span class="spacer" />
        <button class="outline" {...heldWhile(loading, () => load(true))}>
          <Icon name="refresh" size={12} class={loading ? "spin" : ""} /> Refresh
        </button>
        <button class="outline" onClick={() => void markAll()}>
          <Icon name="bellOff" size={12} /> Mark all read
        </button>
        <span class="count" data-testid="unread-count">{unread} unread</span>
      </div>
      {message ? <div class="strip" data-testid="alerts-message">{message}</div> : null}
      <div class="alert-list">
        {loading && alerts.length === 0 ? (
          <div class="empty-box">Loading…</div>
        ) : alerts.length === 0 ? (
          <div class="empty-box">
            <Icon name="bell" size={28} class="faded" />
            <div>No alerts yet. New connections and firewall events appear here.</div>
            <div>
              Enable <b>Ask to connect</b> on the Firewall page for interactive prompts.
            </div>
          </div>
        ) : (
          alerts.map((a) => <AlertLine key={a.id} alert={a} selected={a.id === selected} onOpen={() => open(a)} />)
        )}
      </div>
      {current ? (
        <DetailPanel
          open
          title={current.title}
          titleKind="shown"
          subtitle={`${categoryLabel(current.category)} · ${current.severity}`}
          onClose={() => setSelected(null)}
          footer={
            current.processName ? (
              <>
                {message ? <div class="rule-message">{message}</div> : null}
                <RuleEditor
                  processName={current.processName}
                  executablePath={current.executablePath}
                  onMessage={setMessage}
                  onChanged={() => void load(false, true)}
                />
              </>
            ) : null
          }
        >
          <DetailSection title="Summary">
            <DetailRow label="Time" value={formatAlertTime(current.timestamp)} />
            <DetailRow label="Detail" value={<Shown text={current.detail} />} />
            <DetailRow label="Status" value={current.read ? "Read" : "Unread"} tone={current.read ? "muted" : "success"} />
          </DetailSection>
          {current.processName || current.remoteIp ? (
            <DetailSection title="Connection">
              <DetailRow label="Application" value={current.processName ? <Name value={current.processName} /> : "—"} />
              <DetailRow
                label="Destination"
                value={current.remoteIp ? <Destination alert={current} noPort="—" /> : "—"}
              />
              <DetailRow label="Protocol" value={current.protocol ? <Name value={current.protocol} /> : "—"} />
              <DetailRow label="Path" value={current.executablePath ? <Name value={current.executablePath} /> : "—"} tone="muted" />
            </DetailSection>
          ) : null}
        </DetailPanel>
      ) : null}
    </div>
  );
}
