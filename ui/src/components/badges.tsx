// Small state marks in tables and panels: the threat badge, the data
// source badge and the status dot.
import { threatTone } from "../format";

export function threatBadgeLabel(score: number): string {
  if (score >= 80) return "CRITICAL";
  if (score >= 60) return "HIGH";
  if (score >= 40) return "MEDIUM";
  if (score >= 20) return "LOW";
  return "SAFE";
}

export function ThreatBadge({ score }: { score: number | null | undefined }) {
  const s = typeof score === "number" && Number.isFinite(score) ? score : 0;
  const tone = threatTone(s);
  return (
    <span class={`badge tone-${tone === "muted" ? "neutral" : tone}`} data-testid="threat-badge">
      {threatBadgeLabel(s)} · {s}
    </span>
  );
}

export type DotState = "allowed" | "established" | "blocked" | "ask" | "suspicious";
export function StatusDot({ state }: { state: DotState }) {
  const tone = state === "blocked" ? "danger" : state === "ask" || state === "suspicious" ? "warning" : "success";
  return <span class={`status-dot ${tone}`} data-state={state} />;
}

export type Source = "loading" | "live" | "sqlite" | "history" | "mock";
const SOURCE_TONE: Record<Source, string> = {
  loading: "neutral",
  live: "success",
  sqlite: "info",
  history: "accent",
  mock: "warning",
};
export function SourceBadge({ source }: { source: Source }) {
  return (
    <span class={`badge source-badge tone-${SOURCE_TONE[source]}`} data-testid="source-badge">
      {source}
    </span>
  );
}
