// The sliding detail panel the pages open from a table row, with its
// sections and rows.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import type { Tone } from "../format";
import { Icon } from "../shell/icons";
import { visibleText } from "../visible";
import { Name, Shown } from "./Name";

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

/**
 * What a panel's title is: a name from outside (a process name: made
 * visible here), a text the native side built and made visible ("shown",
 * an alert's title), or the page's own text.
 */
export type TitleKind = "name" | "shown" | "own";

export function DetailPanel(props: {
  open: boolean;
  title: string;
  titleKind?: TitleKind;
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
  titleKind?: TitleKind;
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
  const kind = props.titleKind ?? "own";
  const label = kind === "name" ? visibleText(props.title) : props.title;
  return (
    <div class="detail-overlay" data-testid="detail-panel">
      <button class="detail-backdrop" aria-label="Close detail panel" tabIndex={-1} onClick={props.onClose} />
      <aside class="detail-panel" role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} ref={panel}>
        <header class="detail-header">
          <div class="detail-titles">
            <div class="detail-title">
              {kind === "name" ? <Name value={props.title} /> : kind === "shown" ? <Shown text={props.title} /> : props.title}
            </div>
            {props.subtitle ? <div class="detail-subtitle">{props.subtitle}</div> : null}
          </div>
          <button class="icon-button" aria-label="Close" onClick={props.onClose}>
            <Icon name="x" />
          </button>
        </header>
        {/* In the Tab order, so the arrow keys can scroll a long body. */}
        <div class="detail-body" tabIndex={0} role="region" aria-label={`${label} details`}>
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
/** Tone of a risk score in the detail panels. */
export const riskTone = (score: number): Tone => (score >= 60 ? "danger" : score >= 40 ? "warning" : "success");

export function RiskScoreRow({ label = "Risk score", score }: { label?: string; score: number }) {
  return <DetailRow label={label} value={`${score} / 100`} tone={riskTone(score)} />;
}
