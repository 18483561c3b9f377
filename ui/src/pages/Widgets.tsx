// The desktop widgets: each one's card with its switch. The page does not
// follow changes made elsewhere; it shows them when it is opened again.
import { useEffect, useState } from "preact/hooks";
import { getAutostartEnabled, listDesktopWidgets, setAutostartEnabled, setDesktopWidgetEnabled } from "../bridge/commands";
import { DEV_COMMAND, errorText } from "../bridge/errors";
import type { WidgetKind, WidgetLayout } from "../bridge/types";
import { useLive } from "../components/hooks";
import { Icon } from "../shell/icons";
import { WIDGET_CATALOG, accentGradient, type WidgetEntry } from "../widgets/catalog";
import "../widgets/widgets.css";

export const WIDGETS_HINT = `Desktop widgets need the desktop program — start it with ${DEV_COMMAND}`;

const order = (kind: WidgetKind) => WIDGET_CATALOG.findIndex((e) => e.kind === kind);

/** The list with one layout put in place of its entry, back in catalogue order. */
export function replaceLayout(list: readonly WidgetLayout[], changed: WidgetLayout): WidgetLayout[] {
  const rest = list.filter((w) => w.id !== changed.id);
  return [...rest, changed].sort((a, b) => order(a.id) - order(b.id));
}

function WidgetCard({ entry, layout, busy, onToggle }: {
  entry: WidgetEntry;
  layout: WidgetLayout | undefined;
  busy: boolean;
  onToggle: () => void;
}) {
  const on = layout?.enabled ?? false;
  const size = layout ? `${Math.round(layout.width)}×${Math.round(layout.height)} px` : "— px";
  return (
    <section class={`widget-card${on ? " on" : ""}`} data-kind={entry.kind}>
      <div class="stripe" style={{ background: accentGradient(entry.accent) }} />
      <div class="tag">{entry.tag}</div>
      <div class="title-row">
        <div class="label">{entry.label}</div>
        {/* Busy is aria-disabled, not disabled: a disabled button drops the focus to the page.
            The name says what a press does; aria-checked says the state. */}
        <button class="switch" role="switch" aria-checked={on} aria-label={`${on ? "Hide" : "Show"} ${entry.label}`}
          aria-busy={busy} aria-disabled={busy} onClick={() => busy || onToggle()} />
      </div>
      <div class="blurb">{entry.blurb}</div>
      <footer>
        <span>{size}</span>
        {on ? <span class="live">Live on desktop</span> : <span>Off</span>}
      </footer>
    </section>
  );
}

export function WidgetsPage(_props: { query?: URLSearchParams }) {
  const [widgets, setWidgets] = useState<WidgetLayout[]>([]);
  const [busy, setBusy] = useState<WidgetKind | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const live = useLive();

  useEffect(() => {
    listDesktopWidgets().then(
      (answer) => {
        if (live.current) setWidgets(answer.widgets);
      },
      () => {
        if (live.current) setError(WIDGETS_HINT);
      },
    );
  }, []);

  const toggle = async (entry: WidgetEntry) => {
    const on = !(widgets.find((w) => w.id === entry.kind)?.enabled ?? false);
    setBusy(entry.kind);
    setNotice(null);
    setError(null);
    try {
      const changed = (await setDesktopWidgetEnabled(entry.kind, on)) as WidgetLayout;
      if (!live.current) return;
      setWidgets((list) => replaceLayout(list, changed));
      setNotice(on ? `${entry.label} is on the desktop — drag the header to place it.` : `${entry.label} hidden.`);
      if (on) {
        // Panels come back after a reboot only when the program starts with the session.
        try {
          if (!(await getAutostartEnabled())) await setAutostartEnabled(true);
        } catch {
          // the widget is on either way
        }
      }
    } catch (e) {
      if (live.current) setError(errorText(e, "Could not update widget"));
    } finally {
      if (live.current) setBusy(null);
    }
  };

  const enabled = widgets.filter((w) => w.enabled).length;
  return (
    <div class="page widgets-page">
      <section class="card widgets-hero">
        <div>
          <span class="widgets-pill"><Icon name="grid" /> Desktop overlay</span>
          <h2>Widgets</h2>
          <div class="muted">
            Always-on-top panels for traffic, graphs, apps, security, and more. Toggle what you want on the desktop — no
            scrollbars, live data, drag the header to pin a spot.
          </div>
        </div>
        <div class="widgets-figures">
          <div class="widgets-figure" data-testid="available">
            <div class="muted"><Icon name="devices" /> Available</div>
            <div class="value">{WIDGET_CATALOG.length}</div>
          </div>
          <div class="widgets-figure on" data-testid="on-desktop">
            <div class="muted"><Icon name="pin" /> On desktop</div>
            <div class="value">{enabled}</div>
          </div>
        </div>
      </section>
      {/* The answer has a slot of its own, so the cards never move under the pointer. */}
      <div class="widgets-status" role="status">
        {error ? <div class="widgets-error" data-testid="widgets-error">{error}</div> : null}
        {notice && !error ? <div class="widgets-notice" data-testid="widgets-notice">{notice}</div> : null}
      </div>
      <div class="widgets-grid">
        {WIDGET_CATALOG.map((entry) => (
          <WidgetCard key={entry.kind} entry={entry} layout={widgets.find((w) => w.id === entry.kind)}
            busy={busy === entry.kind} onToggle={() => void toggle(entry)} />
        ))}
      </div>
      <p class="widgets-footnote">
        Autostart stays on while any widget is enabled so panels return after reboot. Fine-tune retention in{" "}
        <a href="#/settings">Settings</a>.
      </p>
    </div>
  );
}
