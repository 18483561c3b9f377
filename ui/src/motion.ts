// Nothing moves in a hidden window (minimised, hidden to the tray, a widget
// window taken off the desktop): while the document is hidden its html
// element carries HIDDEN_CLASS, under which the style sheet holds every
// animation where it stands, so an endless one costs no frames there.

import { useCallback, useEffect, useRef } from "preact/hooks";

export const HIDDEN_CLASS = "pelvorn-hidden";

/** Keeps HIDDEN_CLASS on `doc`'s html element while `doc` is hidden; answers the function that stops it. */
export function pauseMotionWhileHidden(doc: Document): () => void {
  const mark = () => doc.documentElement.classList.toggle(HIDDEN_CLASS, doc.hidden);
  mark();
  doc.addEventListener("visibilitychange", mark);
  return () => doc.removeEventListener("visibilitychange", mark);
}

/**
 * Where an endless animation of `periodMs` stands at epoch time `epochMs`
 * when it keeps step with the wall clock: every cycle starts on a multiple
 * of the period.
 */
export function phaseAt(epochMs: number, periodMs: number): number {
  return ((epochMs % periodMs) + periodMs) % periodMs;
}

/**
 * Keeps the endless animations on an element in step with the wall clock,
 * from when it is drawn and again whenever the document is shown. The
 * widget windows share one web engine: pulses that step at the same moment
 * are drawn in one display frame, and the engine's display clock, which
 * ticks on for a third of a second after every frame, runs once for all of
 * them, not once per window. Answers a ref callback for the element.
 */
export function useInStep(periodMs: number): (el: Element | null) => void {
  const element = useRef<Element | null>(null);
  useEffect(() => {
    const shown = () => {
      if (!document.hidden) keepInStep(element.current, periodMs);
    };
    document.addEventListener("visibilitychange", shown);
    return () => document.removeEventListener("visibilitychange", shown);
  }, [periodMs]);
  return useCallback(
    (el: Element | null) => {
      element.current = el;
      keepInStep(el, periodMs);
    },
    [periodMs],
  );
}

function keepInStep(el: Element | null, periodMs: number): void {
  if (!el || typeof el.getAnimations !== "function") return;
  const epochNow = performance.timeOrigin + performance.now();
  // Setting the current time keeps the play state, so a hidden page's
  // animations stay held where the style sheet holds them.
  for (const animation of el.getAnimations()) animation.currentTime = phaseAt(epochNow, periodMs);
}
