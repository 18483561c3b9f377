// The card around every widget view: accent stripe, the header the user
// drags the window by, and the body the view draws in.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { saveDesktopWidgetPosition } from "../bridge/commands";
import { currentWindow, listen } from "../bridge/native";
import type { WidgetKind } from "../bridge/types";
import { useLive } from "../components/hooks";
import { useHeldSteps } from "../motion";
import { accentGradient, catalogEntry } from "./catalog";
import "./widgets.css";

/** What the shell tells the window's page when a move it started ends (the pointer is up). */
export const DRAG_ENDED_EVENT = "pelvorn://drag-ended";

/** One cycle of the live dot's pulse (widgets.css), and of the globe marker's halo. */
export const PULSE_MS = 2_200;
/** Where the live dot's two looks begin in its cycle: full size, then smaller and fainter. */
export const LIVE_DOT_STEPS = [0, 0.5] as const;

/** Reads where the window is and stores it; every failure is ignored. */
async function savePosition(kind: WidgetKind): Promise<void> {
  try {
    const at = await currentWindow.outerPosition();
    await saveDesktopWidgetPosition(kind, at.x, at.y);
  } catch {
    // the widget stays where it was dropped; the last saved place is used next time
  }
}

export function WidgetFrame({ kind, children }: { kind: WidgetKind; children: ComponentChildren }) {
  const entry = catalogEntry(kind);
  const dragging = useRef(false);
  const [pressed, setPressed] = useState(false);
  const live = useLive();
  const pulse = useHeldSteps(PULSE_MS, LIVE_DOT_STEPS);

  const settle = () => {
    if (!dragging.current) return;
    dragging.current = false;
    if (live.current) setPressed(false);
    void savePosition(kind);
  };
  // The shell answers the drag request at once and moves the window after,
  // and tells the page when the move is over, also when there was none (the
  // button was up before the move could start): only then is the window
  // where it stays, so the place is saved then. A release over the header
  // comes before that and only ends the pressed look.
  useEffect(() => listen(DRAG_ENDED_EVENT, settle), []);
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    dragging.current = true;
    setPressed(true);
    currentWindow.startDragging().catch(settle);
  };
  const onMouseUp = () => setPressed(false);

  return (
    <div class="pelvorn-widget-root">
      <div class="pelvorn-widget-card" data-kind={kind}>
        <div class="pelvorn-widget-accent" style={{ background: accentGradient(entry.accent) }} />
        <div class={`pelvorn-widget-header${pressed ? " grabbing" : ""}`} onMouseDown={onMouseDown} onMouseUp={onMouseUp}>
          <span class="pelvorn-widget-live" ref={pulse} />
          <div class="pelvorn-widget-titles">
            <div class="pelvorn-widget-label">{entry.label}</div>
            <div class="pelvorn-widget-tag">{entry.tag} · drag to move</div>
          </div>
          <span class="pelvorn-widget-grip">⋮⋮</span>
        </div>
        <div class="pelvorn-widget-body">{children}</div>
      </div>
    </div>
  );
}
