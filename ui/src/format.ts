// Formatting and classification helpers shared by every view.

import type * as T from "./bridge/types";

export type Tone = "danger" | "warning" | "success" | "muted";

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

export function formatBytes(bytes: number, decimals = 1): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 100 || unit === 0 ? 0 : decimals;
  return `${value.toFixed(digits)} ${BYTE_UNITS[unit]}`;
}

export const formatRate = (bytesPerSecond: number): string => `${formatBytes(bytesPerSecond)}/s`;

// One formatter of each kind for the whole page: building one per call costs
// far more than the formatting itself, which shows with hundreds of rows.
const CLOCK = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
const DATE_TIME = new Intl.DateTimeFormat(undefined, {
  year: "numeric",
  month: "numeric",
  day: "numeric",
  hour: "numeric",
  minute: "2-digit",
  second: "2-digit",
});
const timeOf = (format: Intl.DateTimeFormat, ms: number): string =>
  Number.isFinite(ms) ? format.format(ms) : "Invalid Date";

export const formatClock = (ms: number): string => timeOf(CLOCK, ms);

export const formatAlertTime = (ms: number): string => timeOf(DATE_TIME, ms);

/** The name of the system the program runs on, from the status's platform. */
export function platformName(platform: string | null | undefined): string {
  const p = (platform ?? "").trim().toLowerCase();
  if (p === "windows") return "Windows";
  if (p === "linux") return "Linux";
  if (p === "macos" || p === "darwin") return "macOS";
  return p ? p[0].toUpperCase() + p.slice(1) : "the system";
}

export function formatRelativeTime(ms: number, now: number = Date.now()): string {
  const age = Math.max(0, now - ms);
  if (age < 45_000) return "just now";
  const minutes = Math.floor(age / 60_000);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(age / 3_600_000);
  if (hours < 48) return `${hours}h ago`;
  return `${Math.floor(age / 86_400_000)}d ago`;
}

const HOME = "\u2302"; // ⌂: local or unknown place
const REGIONAL_A = 127462;

export function countryFlag(code: string | null | undefined): string {
  const c = (code ?? "").toUpperCase();
  if (c.length !== 2 || c === "LO" || !/^[A-Z]{2}$/.test(c)) return HOME;
  return String.fromCodePoint(REGIONAL_A + c.charCodeAt(0) - 65, REGIONAL_A + c.charCodeAt(1) - 65);
}

const COUNTRY_CODES: Readonly<Record<string, string>> = {
  "united states": "US", "united kingdom": "GB", germany: "DE", france: "FR", netherlands: "NL",
  japan: "JP", "south korea": "KR", china: "CN", russia: "RU", brazil: "BR", australia: "AU",
  canada: "CA", india: "IN", turkey: "TR", italy: "IT", spain: "ES", sweden: "SE",
  switzerland: "CH", poland: "PL", local: "LO",
};

export function countryCodeFor(nameOrCode: string | null | undefined): string {
  if (!nameOrCode) return "—";
  if (nameOrCode.length === 2) return nameOrCode.toUpperCase();
  return COUNTRY_CODES[nameOrCode.toLowerCase()] ?? "—";
}

const IPV4 = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;

/** The name worth showing for a DNS row, or null when it is only an address. */
export function dnsDisplayName(row: Pick<T.DnsActivity, "domain" | "remoteIp">): string | null {
  const trimmed = (row.domain ?? "").trim();
  const name = trimmed.endsWith(".") ? trimmed.slice(0, -1) : trimmed;
  if (name === "") return null;
  if (row.remoteIp && (trimmed === row.remoteIp || name === row.remoteIp)) return null;
  if (IPV4.test(name)) return null;
  if (name.includes(":") && !name.includes(".")) return null;
  return name;
}

export type RuleState = "blocked" | "ask" | "allowed";

export function ruleState(inbound?: T.RuleAction | null, outbound?: T.RuleAction | null): RuleState {
  if (inbound === "block" || outbound === "block") return "blocked";
  if (inbound === "ask" || outbound === "ask") return "ask";
  return "allowed";
}

export function ruleLabel(rule: Pick<T.AppFirewallRule, "inbound" | "outbound"> | null | undefined): string {
  if (!rule) return "Default (no custom rule)";
  return { blocked: "Blocked", ask: "Ask to connect", allowed: "Allowed" }[ruleState(rule.inbound, rule.outbound)];
}

export function isEnforced(result: Pick<T.FirewallSyncResult, "syncState" | "message">): boolean {
  if (result.syncState !== "synced") return false;
  const message = (result.message ?? "").toLowerCase();
  return !message.includes("failed") && !message.includes("no rules applied");
}

export const syncStateLabel = (state: T.FirewallSyncState): string =>
  ({
    pendingElevation: "Needs administrator",
    dryRun: "Policy stored (dry run)",
    synced: "Synced with OS",
    unsupported: "Unsupported platform",
  })[state] ?? state;

export function threatTone(score: number): Tone {
  if (score >= 80) return "danger";
  if (score >= 40) return "warning";
  if (score >= 20) return "muted";
  return "success";
}

const LEVEL_LABELS: Readonly<Record<string, string>> = {
  critical: "CRITICAL", high: "HIGH", medium: "MEDIUM", low: "LOW",
};
export const threatLevelLabel = (level: T.ThreatLevel | string): string => LEVEL_LABELS[level] ?? "SAFE";
/** Badge style of a level: a tone, or "neutral" grey for low. */
export function threatLevelStyle(level: T.ThreatLevel | string): Tone | "neutral" {
  if (level === "critical" || level === "high") return "danger";
  if (level === "medium") return "warning";
  if (level === "low") return "neutral";
  return "success";
}

const SIGNATURE_LABELS: Readonly<Record<string, string>> = {
  valid: "VALID", invalid: "INVALID", unsigned: "UNSIGNED", pending: "CHECKING…",
};
export const signatureLabel = (status: T.SignatureStatus | string): string => SIGNATURE_LABELS[status] ?? "UNKNOWN";
export function signatureTone(status: T.SignatureStatus | string): Tone {
  if (status === "valid") return "success";
  if (status === "unsigned" || status === "pending") return "warning";
  if (status === "invalid") return "danger";
  return "muted";
}

export const categoryLabel = (category: T.AlertCategory): string =>
  ({ connection: "Connection", ask: "Ask to connect", firewall: "Firewall", security: "Security" })[category] ??
  category;

/** Colour names of an alert severity: text, border and fill. */
export function severityStyles(severity: T.AlertSeverity): { color: string; border: string; fill: string } {
  const c = severity === "critical" ? "danger" : severity === "warning" ? "warning" : "info";
  return { color: `var(--${c})`, border: `var(--${c}-40)`, fill: `var(--${c}-10)` };
}
