// Building blocks shared by the pages: the sliding detail panel with its
// sections and rows, risk and source badges, the signature section, usage
// bars, status dots and segmented button groups.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import type { SignatureInfo, SignatureStatus } from "../bridge/types";
import { signatureLabel, signatureTone, threatTone, type Tone } from "../format";
import { Icon } from "../shell/icons";

const toneClass = (tone?: Tone | null) => (tone ? `tone-${tone}` : "");

/**
 * What makes a table row open its detail panel from the keyboard as well as
 * by a click: it is in the Tab order, and Enter or Space opens it.
 */
export function openableRow(open: () => void) {
  return {
    tabIndex: 0,
    onClick: open,
    onKeyDown: (e: KeyboardEvent) => {
      if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
      e.preventDefault();
      open();
    },
  };
}

export function DetailPanel(props: {
  open: boolean;
  title: string;
  subtitle?: string | null;
  onClose: () => void;
  footer?: ComponentChildren;
  children?: ComponentChildren;
}) {
  if (!props.open) return null;
  return <OpenDetailPanel {...props} />;
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

/** Tab and Shift+Tab go round inside `box` and never reach the page behind it. */
export function keepTabInside(box: HTMLElement, e: KeyboardEvent): void {
  if (e.key !== "Tab") return;
  const stops = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
  if (stops.length === 0) {
    e.preventDefault();
    box.focus();
    return;
  }
  const [first, last] = [stops[0], stops[stops.length - 1]];
  const at = document.activeElement;
  const inside = at instanceof Node && box.contains(at);
  if (e.shiftKey && (!inside || at === first || at === box)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || at === last)) {
    e.preventDefault();
    first.focus();
  }
}

// The panel takes the focus when it opens, keeps Tab inside (it is modal),
// closes on Escape and hands the focus back to what had it before (the row
// that opened it) when it goes.
function OpenDetailPanel(props: {
  title: string;
  subtitle?: string | null;
  onClose: () => void;
  footer?: ComponentChildren;
  children?: ComponentChildren;
}) {
  const panel = useRef<HTMLElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  useEffect(() => {
    const before = document.activeElement;
    panel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      if (e.key === "Tab" && panel.current) {
        keepTabInside(panel.current, e);
        return;
      }
      if (e.key !== "Escape") return;
      e.preventDefault();
      close.current();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);
  const hasFooter = props.footer !== undefined && props.footer !== null && props.footer !== false;
  return (
    <div class="detail-overlay" data-testid="detail-panel">
      <button class="detail-backdrop" aria-label="Close detail panel" tabIndex={-1} onClick={props.onClose} />
      <aside class="detail-panel" role="dialog" aria-modal="true" aria-label={props.title} tabIndex={-1} ref={panel}>
        <header class="detail-header">
          <div class="detail-titles">
            <div class="detail-title">{props.title}</div>
            {props.subtitle ? <div class="detail-subtitle">{props.subtitle}</div> : null}
          </div>
          <button class="icon-button" aria-label="Close" onClick={props.onClose}>
            <Icon name="x" />
          </button>
        </header>
        {/* In the Tab order, so the arrow keys can scroll a long body. */}
        <div class="detail-body" tabIndex={0} role="region" aria-label={`${props.title} details`}>
          {props.children}
        </div>
        {hasFooter ? <footer class="detail-footer">{props.footer}</footer> : null}
      </aside>
    </div>
  );
}

export function DetailSection({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <section class="detail-section">
      <h3>{title}</h3>
      <div class="detail-box">{children}</div>
    </section>
  );
}

export function DetailRow({ label, value, tone }: { label: string; value: ComponentChildren; tone?: Tone | null }) {
  return (
    <div class="detail-row">
      <span class="muted">{label}</span>
      <span class={`detail-value ${toneClass(tone)}`}>{value}</span>
    </div>
  );
}

/** Tone of a risk score in the detail panels. */
export const riskTone = (score: number): Tone => (score >= 60 ? "danger" : score >= 40 ? "warning" : "success");

export function RiskScoreRow({ label = "Risk score", score }: { label?: string; score: number }) {
  return <DetailRow label={label} value={`${score} / 100`} tone={riskTone(score)} />;
}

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

export const SIGNATURE_NOTE =
  "Authenticode via WinVerifyTrust. Publisher from Version Info CompanyName. Cached by path + size/mtime. Online revocation is not checked in this MVP.";

export function signaturePublisher(sig: SignatureInfo | null | undefined, status: string, loading: boolean): string {
  const publisher = sig?.publisher?.trim();
  if (publisher) return publisher;
  const subject = sig?.subject?.trim();
  if (subject) return subject;
  if (status === "unsigned") return "—";
  if (loading) return "…";
  return "Unknown";
}

export function SignatureCard({ signature, loading }: { signature: SignatureInfo | null | undefined; loading: boolean }) {
  const status: SignatureStatus | string = signature?.status ?? (loading ? "pending" : "unknown");
  const publisher = signaturePublisher(signature, status, loading);
  const subject = signature?.subject?.trim();
  return (
    <DetailSection title="Digital signature">
      <DetailRow label="Status" value={signatureLabel(status)} tone={signatureTone(status)} />
      <DetailRow label="Publisher" value={publisher} />
      {subject && subject !== signature?.publisher?.trim() ? <DetailRow label="Subject" value={subject} tone="muted" /> : null}
      <p class="detail-note">{SIGNATURE_NOTE}</p>
    </DetailSection>
  );
}

/** Drawn width of a usage bar: held in 0..100, a sliver of 1.5 for tiny shares. */
export function usageWidth(percent: number): number {
  const p = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
  return p > 0 && p < 1.5 ? 1.5 : p;
}

export function UsageBar({ percent, tone }: { percent: number; tone?: Tone | null }) {
  const fill = tone === "danger" ? "usage-fill danger" : tone === "muted" ? "usage-fill muted" : "usage-fill";
  return (
    <div class="usage-track">
      <div class={fill} data-testid="usage-fill" style={{ width: `${usageWidth(percent)}%` }} />
    </div>
  );
}

export type DotState = "allowed" | "established" | "blocked" | "ask" | "suspicious";
export function StatusDot({ state }: { state: DotState }) {
  const tone = state === "blocked" ? "danger" : state === "ask" || state === "suspicious" ? "warning" : "success";
  return <span class={`status-dot ${tone}`} data-state={state} />;
}

export function SegmentedControl<Id extends string>(props: {
  options: readonly { id: Id; label: string }[];
  value: Id;
  onChange: (id: Id) => void;
  label?: string;
}) {
  // A radio group: one Tab stop, the arrow keys (and Home / End) move the
  // choice and the focus together.
  const index = props.options.findIndex((o) => o.id === props.value);
  const onKeyDown = (e: KeyboardEvent) => {
    const n = props.options.length;
    const step: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    let next: number;
    if (e.key in step) next = (Math.max(index, 0) + step[e.key] + n) % n;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = n - 1;
    else return;
    e.preventDefault();
    const group = e.currentTarget as HTMLElement;
    props.onChange(props.options[next].id);
    group.querySelectorAll<HTMLElement>("[role=radio]")[next]?.focus();
  };
  return (
    <div class="segmented" role="radiogroup" aria-label={props.label} onKeyDown={onKeyDown}>
      {props.options.map((o, i) => (
        <button
          key={o.id}
          class={o.id === props.value ? "active" : ""}
          role="radio"
          aria-checked={o.id === props.value}
          tabIndex={i === Math.max(index, 0) ? 0 : -1}
          onClick={() => props.onChange(o.id)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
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
