// One wrapper per native command. Each builds the argument object, fills
// in the defaults the views rely on, and hands the answer on unchanged.
// Where an absent argument is "null", the key is sent as JSON null; where
// it is "left out", the key is omitted and the native default applies.

import { invoke } from "./native";
import type * as T from "./types";

type Maybe<T> = T | null | undefined;
const orNull = <V>(v: Maybe<V>): V | null => (v === undefined ? null : v);

/** Copies the keys whose value is present; the rest are left out. */
function present(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined && v !== null) out[k] = v;
  return out;
}

// Update
export const getAppVersion = () => invoke<string>("get_app_version");
export const checkForUpdate = () => invoke<T.UpdateCheckResult>("check_for_update");
export const setUpdateGateActive = (active: boolean) => invoke<void>("set_update_gate_active", { active });
export const startAppUpdate = (downloadUrl: string, sha256?: Maybe<string>) =>
  invoke<void>("start_app_update", { downloadUrl, sha256: orNull(sha256) });

// Status, connections, applications
export const getCoreStatus = () => invoke<T.CoreStatus>("get_core_status");
export const listConnections = (limit = 500) => invoke<T.ConnectionRecord[]>("list_connections", { limit });
export const refreshConnections = (limit = 500) => invoke<T.ConnectionRecord[]>("refresh_connections", { limit });

export interface HistoryQuery {
  query?: Maybe<string>;
  direction?: Maybe<string>;
  protocol?: Maybe<string>;
  activeOnly?: boolean;
  sinceMs?: Maybe<number>;
  limit?: number;
}
export const searchConnectionHistory = (q: HistoryQuery = {}) =>
  invoke<T.HistoryRow[]>("search_connection_history", {
    query: orNull(q.query),
    direction: orNull(q.direction),
    protocol: orNull(q.protocol),
    activeOnly: q.activeOnly ?? false,
    sinceMs: orNull(q.sinceMs),
    limit: q.limit ?? 500,
  });
export const exportConnectionHistory = (format: "json" | "csv", limit = 10_000) =>
  invoke<T.ExportResult>("export_connection_history", { format, sinceMs: null, limit });
export const listApplications = (limit = 200) => invoke<T.AppSummary[]>("list_applications", { limit });

// Traffic
export const TRAFFIC_RANGES: Readonly<Record<T.TrafficRange, { spanMs: number; maxPoints: number }>> = {
  "5m": { spanMs: 300_000, maxPoints: 120 },
  "30m": { spanMs: 1_800_000, maxPoints: 90 },
  "1h": { spanMs: 3_600_000, maxPoints: 120 },
  "24h": { spanMs: 86_400_000, maxPoints: 144 },
  "7d": { spanMs: 604_800_000, maxPoints: 168 },
};
export const getTrafficSummary = () => invoke<T.TrafficSummary>("get_traffic_summary");
export const listTrafficSamples = (range: T.TrafficRange, now: number = Date.now()) => {
  const r = TRAFFIC_RANGES[range];
  return invoke<T.TrafficSample[]>("list_traffic_samples", { sinceMs: now - r.spanMs, maxPoints: r.maxPoints });
};

// System, network, geography, DNS
export const getSystemMetrics = () => invoke<T.SystemMetrics>("get_system_metrics");
export const getNetworkAddresses = () => invoke<T.NetworkInfo>("get_network_addresses");
export const getGeoSummary = (limit = 30) => invoke<T.CountryStat[]>("get_geo_summary", { limit });
export const listDnsActivity = (
  o: { query?: Maybe<string>; processName?: Maybe<string>; activeOnly?: Maybe<boolean>; limit?: Maybe<number> } = {},
) =>
  invoke<T.DnsActivity[]>("list_dns_activity", {
    query: orNull(o.query),
    processName: orNull(o.processName),
    ...present({ activeOnly: o.activeOnly, limit: o.limit }),
  });
export const listDnsByProcess = (o: { query?: Maybe<string>; limit?: Maybe<number> } = {}) =>
  invoke<T.ProcessDomains[]>("list_dns_by_process", { query: orNull(o.query), ...present({ limit: o.limit }) });

// Threats and signatures
export const explainConnectionThreat = (connectionId: string) =>
  invoke<T.ThreatAssessment>("explain_connection_threat", { connectionId });
export const listThreatAssessments = (minScore = 0, limit?: Maybe<number>) =>
  invoke<T.ThreatAssessment[]>("list_threat_assessments", { minScore, ...present({ limit }) });
export const getThreatSummary = () => invoke<T.ThreatSummary>("get_threat_summary");
export const getFileSignature = (path: string) => invoke<T.SignatureInfo>("get_file_signature", { path });
export const peekFileSignatures = (paths: string[]): Promise<T.SignatureInfo[]> =>
  paths.length === 0 ? Promise.resolve([]) : invoke<T.SignatureInfo[]>("peek_file_signatures", { paths });

// Alerts
export const listSecurityAlerts = (
  o: { limit?: number; category?: Maybe<T.AlertCategory>; unreadOnly?: boolean } = {},
) =>
  invoke<T.SecurityAlert[]>("list_security_alerts", {
    limit: o.limit ?? 100,
    category: orNull(o.category),
    unreadOnly: o.unreadOnly ?? false,
  });
export const markSecurityAlertRead = (id: string) => invoke<void>("mark_security_alert_read", { id });
export const markAllSecurityAlertsRead = (category?: Maybe<T.AlertCategory>) =>
  invoke<void>("mark_all_security_alerts_read", { category: orNull(category) });
export const getSecurityAlertUnreadCount = () => invoke<number>("get_security_alert_unread_count");

// Firewall
const MODE_TEXT: Readonly<Record<T.FirewallMode, string>> = {
  allowAll: "allow_all",
  clickToBlock: "click_to_block",
  askToConnect: "ask_to_connect",
  lockdown: "lockdown",
};
export const getFirewallStatus = () => invoke<T.FirewallStatus>("get_firewall_status");
export const setFirewallSettings = async (mode: T.FirewallMode, profile: T.FirewallProfile) => {
  const [settings, sync] = await invoke<[T.FirewallSettings, T.FirewallSyncResult]>("set_firewall_settings", {
    mode: MODE_TEXT[mode],
    profile,
  });
  return { settings, sync };
};
export const listFirewallRules = (limit = 100) => invoke<T.AppFirewallRule[]>("list_firewall_rules", { limit });
export const getAppFirewallRule = (processName: string, executablePath?: Maybe<string>) =>
  invoke<T.AppFirewallRule | null>("get_app_firewall_rule", { processName, executablePath: orNull(executablePath) });
export const setAppFirewallRule = async (r: {
  processName: string;
  executablePath?: Maybe<string>;
  inbound: T.RuleAction;
  outbound: T.RuleAction;
  elevateIfNeeded?: boolean;
}) => {
  const [rule, sync] = await invoke<[T.AppFirewallRule, T.FirewallSyncResult]>("set_app_firewall_rule", {
    processName: r.processName,
    executablePath: orNull(r.executablePath),
    inbound: r.inbound,
    outbound: r.outbound,
    elevateIfNeeded: r.elevateIfNeeded ?? true,
  });
  return { rule, sync };
};
export const deleteAppFirewallRule = (r: {
  id?: Maybe<string>;
  processName?: Maybe<string>;
  executablePath?: Maybe<string>;
  elevateIfNeeded?: boolean;
}) =>
  invoke<T.FirewallSyncResult>("delete_app_firewall_rule", {
    id: orNull(r.id),
    processName: orNull(r.processName),
    executablePath: orNull(r.executablePath),
    elevateIfNeeded: r.elevateIfNeeded ?? true,
  });
export const listFirewallAudit = (limit = 50) => invoke<T.FirewallAuditEntry[]>("list_firewall_audit", { limit });
export const listPendingFirewallAsks = (limit = 20) => invoke<T.PendingAsk[]>("list_pending_firewall_asks", { limit });
export const respondFirewallAsk = (id: string, allow: boolean, elevateIfNeeded = true) =>
  invoke<void>("respond_firewall_ask", { id, allow, elevateIfNeeded });
export const syncFirewallToWindows = () => invoke<T.FirewallSyncResult>("sync_firewall_to_windows");
export const exitLockdown = () => invoke<T.FirewallSyncResult>("exit_lockdown");
export const ensureFirewallHelper = () => invoke<void>("ensure_firewall_helper");
export const installFirewallService = () => invoke<void>("install_firewall_service");
export const uninstallFirewallService = () => invoke<void>("uninstall_firewall_service");

// Retention
export const getRetentionSettings = () => invoke<T.RetentionSettings>("get_retention_settings");
export const setRetentionSettings = (historyRetentionDays: number, trafficRetentionDays: number) =>
  invoke<T.RetentionSettings>("set_retention_settings", { historyRetentionDays, trafficRetentionDays });
export const runRetentionCleanup = () => invoke<T.RetentionResult>("run_retention_cleanup");

// Notifications, autostart, widgets
export const getNotificationsEnabled = () => invoke<boolean>("get_notifications_enabled");
export const setNotificationsEnabled = (enabled: boolean) => invoke<boolean>("set_notifications_enabled", { enabled });
export const syncNotificationOverlay = (count: number, height?: Maybe<number>) =>
  invoke<void>("sync_notification_overlay", { count, height: orNull(height) });
export const openNotificationDetail = (d: T.NotificationDetail) =>
  invoke<void>("open_notification_detail", {
    alertId: orNull(d.alertId),
    askId: orNull(d.askId),
    connectionId: orNull(d.connectionId),
    processName: orNull(d.processName),
    remoteIp: orNull(d.remoteIp),
    remotePort: orNull(d.remotePort),
    domain: orNull(d.domain),
  });
export const getAutostartEnabled = () => invoke<boolean>("get_autostart_enabled");
export const setAutostartEnabled = (enabled: boolean) => invoke<boolean>("set_autostart_enabled", { enabled });
export const listDesktopWidgets = () => invoke<{ widgets: T.WidgetLayout[] }>("list_desktop_widgets");
export const setDesktopWidgetEnabled = (id: string, enabled: boolean) =>
  invoke<unknown>("set_desktop_widget_enabled", { id, enabled });
export const saveDesktopWidgetPosition = (id: string, x: number, y: number) =>
  invoke<void>("save_desktop_widget_position", { id, x, y });
