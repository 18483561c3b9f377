// JSON forms of the native records (camelCase keys, times in ms since the
// Unix epoch). An absent optional value may be null or missing.

type Opt<T> = T | null | undefined;
type Row = Record<string, unknown>;

export type RuleAction = "allow" | "block" | "ask";
export type FirewallMode = "allowAll" | "clickToBlock" | "askToConnect" | "lockdown";
export type FirewallProfile = "home" | "public" | "lockdown";
export type FirewallSyncState = "pendingElevation" | "dryRun" | "synced" | "unsupported";
export type ThreatLevel = "critical" | "high" | "medium" | "low" | "safe";
export type SignatureStatus = "valid" | "invalid" | "unsigned" | "pending" | "unknown";
export type AlertCategory = "connection" | "ask" | "firewall" | "security";
export type AlertSeverity = "critical" | "warning" | "info";
export type TrafficRange = "5m" | "30m" | "1h" | "24h" | "7d";
export type WidgetKind =
  | "traffic" | "graph" | "apps" | "network" | "security"
  | "system" | "dns" | "alerts" | "worldmap" | "ipglobe";

export interface FirewallSyncResult {
  syncState: FirewallSyncState;
  message: string;
  [key: string]: unknown;
}
export interface UpdateCheckResult {
  updateAvailable: boolean;
  forceUpdate: boolean;
  currentVersion: string;
  latestVersion?: Opt<string>;
  downloadUrl?: Opt<string>;
  notes?: Opt<string>;
  publishedAt?: Opt<string>;
  sha256?: Opt<string>;
  checkOk: boolean;
  error?: Opt<string>;
}
export interface UpdateProgress {
  downloaded: number;
  total?: Opt<number>;
  percent?: Opt<number>;
}
export interface NotificationDetail {
  alertId?: Opt<string>;
  askId?: Opt<string>;
  connectionId?: Opt<string>;
  processName?: Opt<string>;
  remoteIp?: Opt<string>;
  remotePort?: Opt<number>;
  domain?: Opt<string>;
}
export interface DnsActivity {
  id: string;
  processName: string;
  executablePath?: Opt<string>;
  domain: string;
  remoteIp: string;
  firstSeen: number;
  lastSeen: number;
  hitCount: number;
  country?: Opt<string>;
  isActive: boolean;
}
export interface AppFirewallRule {
  id: string;
  processName: string;
  executablePath?: Opt<string>;
  inbound: RuleAction;
  outbound: RuleAction;
  updatedAt: number;
}
export interface SecurityAlert {
  id: string;
  timestamp: number;
  category: AlertCategory;
  severity: AlertSeverity;
  title: string;
  detail: string;
  read: boolean;
  processName?: Opt<string>;
  executablePath?: Opt<string>;
  remoteIp?: Opt<string>;
  remotePort?: Opt<number>;
  protocol?: Opt<string>;
  domain?: Opt<string>;
  askId?: Opt<string>;
  connectionId?: Opt<string>;
}
export type PendingAsk = Row & { id: string };
export type Protocol = "TCP" | "UDP" | "ICMP" | "OTHER";
export type Direction = "inbound" | "outbound";
interface ConnectionFields {
  pid: number;
  processName: string;
  executablePath?: Opt<string>;
  localIp: string;
  localPort: number;
  remoteIp: string;
  remotePort: number;
  protocol: Protocol | string;
  direction: Direction | string;
  bytesSent: number;
  bytesReceived: number;
  domain?: Opt<string>;
  country?: Opt<string>;
  threatScore?: Opt<number>;
}
export interface ConnectionRecord extends ConnectionFields {
  id: string;
  timestamp: number;
}
export interface HistoryRow extends ConnectionFields {
  id: string;
  firstSeen: number;
  lastSeen: number;
  isActive: boolean;
  hitCount: number;
}
export interface AppSummary {
  id: string;
  processName: string;
  pid: number;
  executablePath?: Opt<string>;
  connections: number;
  topHost: string;
  country?: Opt<string>;
  threatScore: number;
  downloadBytes: number;
  uploadBytes: number;
  firstSeen: number;
  inboundAction?: Opt<RuleAction>;
  outboundAction?: Opt<RuleAction>;
}
export interface TrafficSample {
  timestamp: number;
  downloadBps: number;
  uploadBps: number;
}
export interface TrafficSummary {
  downloadBps: number;
  uploadBps: number;
  sessionDownloadBytes: number;
  sessionUploadBytes: number;
  sampleCount: number;
  liveSampler: boolean;
  lastSample?: Opt<number>;
}
export interface CoreStatus {
  platform: string;
  appVersion?: Opt<string>;
  databasePath: string;
  connectionCount: number;
  historyCount: number;
  seeded?: boolean;
  liveCollector: boolean;
  lastRefresh?: Opt<number>;
  trafficSampler: boolean;
  lastTrafficSample?: Opt<number>;
}
export interface NetworkInfo {
  localIp?: Opt<string>;
  wanIp?: Opt<string>;
  city?: Opt<string>;
  region?: Opt<string>;
  country?: Opt<string>;
  countryCode?: Opt<string>;
  continent?: Opt<string>;
  latitude?: Opt<number>;
  longitude?: Opt<number>;
  [key: string]: unknown;
}
export type SystemMetrics = Row;
export type FirewallStatus = Row;
export type FirewallSettings = Row;
export type FirewallAuditEntry = Row;
export interface SignatureInfo {
  path: string;
  status: SignatureStatus | string;
  publisher?: Opt<string>;
  subject?: Opt<string>;
  checkedAt?: number;
  cached?: boolean;
}
export interface ThreatFactor {
  code: string;
  label: string;
  weight: number;
}
export interface ThreatAssessment {
  connectionId: string;
  timestamp: number;
  processName: string;
  executablePath?: Opt<string>;
  remoteIp: string;
  remotePort: number;
  protocol: string;
  direction: string;
  domain?: Opt<string>;
  country?: Opt<string>;
  score: number;
  level: ThreatLevel | string;
  factors: ThreatFactor[];
  why: string;
}
export interface ThreatSummary {
  total: number;
  safe: number;
  low: number;
  medium: number;
  high: number;
  critical: number;
  topScore: number;
}
export interface ProcessDomains {
  processName: string;
  executablePath?: Opt<string>;
  domains: DnsActivity[];
  totalHits: number;
}
export interface CountryStat {
  country: string;
  /** Two letters, "LO" for local addresses or "—" when the country has no code. */
  countryCode: string;
  connectionCount: number;
  domainCount: number;
}
export type RetentionSettings = { historyRetentionDays: number; trafficRetentionDays: number };
export interface RetentionResult {
  historyDeleted: number;
  trafficDeleted: number;
  historyRemaining: number;
  trafficRemaining: number;
}
export interface ExportResult {
  format: "json" | "csv" | string;
  filename: string;
  rowCount: number;
  content: string;
}
export interface WidgetLayout {
  id: WidgetKind;
  enabled: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
  title: string;
}
