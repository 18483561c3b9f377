// Nothing moves in a hidden window (minimised, hidden to the tray, a widget
// window taken off the desktop): while the document is hidden its html
// element carries HIDDEN_CLASS, under which the style sheet holds every
// animation where it stands, so an endless one costs no frames there.
//
// The endless pulses (the widgets' live dot, the globe's halo, the world
// map's marker) are not CSS animations: they are held looks that a timer
// switches at fixed points of a cycle that keeps step with the wall clock
// (the element's STEP_ATTRIBUTE names the look, the style sheet draws it).
// An animation, even one in held steps, runs on the engine's display clock,
// which ticks on for a third of a second after every frame it draws; a
// timer's change is drawn once and costs nothing until the next.
//
// While the system asks for reduced motion, nothing of this moves: a held
// pulse stands at its first look, the globe does not turn, and no timer of
// theirs runs; they follow the setting when it changes.

import { useEffect, useMemo, useState } from "preact/hooks";

export const HIDDEN_CLASS = "pelvorn-hidden";
/** The attribute that names the look a held pulse stands at: "0", "1", … */
export const STEP_ATTRIBUTE = "data-step";

export const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

function reducedMotionQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === "function" ? window.matchMedia(REDUCED_MOTION_QUERY) : null;
  } catch {
    return null;
  }
}

/** Whether the system asks for reduced motion now. */
export function motionReduced(): boolean {
  return reducedMotionQuery()?.matches === true;
}

/** Calls `changed` whenever the system's reduced-motion setting changes; answers the function that stops it. */
export function onReducedMotionChange(changed: () => void): () => void {
  const query = reducedMotionQuery();
  if (!query) return () => {};
  if (typeof query.addEventListener === "function") {
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }
  // Engines before the event target form of a media query list.
  if (typeof query.addListener === "function") {
    query.addListener(changed);
    return () => query.removeListener(changed);
  }
  return () => {};
}

/** The reduced-motion setting, followed while the view is mounted. */
export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(motionReduced);
  useEffect(() => {
    setReduced(motionReduced());
    return onReducedMotionChange(() => setReduced(motionReduced()));
  }, []);
  return reduced;
}

/** Keeps HIDDEN_CLASS on `doc`'s html element while `doc` is hidden; answers the function that stops it. */
export function pauseMotionWhileHidden(doc: Document): () => void {
  const mark = () => doc.documentElement.classList.toggle(HIDDEN_CLASS, doc.hidden);
  mark();
  doc.addEventListener("visibilitychange", mark);
  return () => doc.removeEventListener("visibilitychange", mark);
}

/**
 * Where an endless cycle of `periodMs` stands at epoch time `epochMs` when
 * it keeps step with the wall clock: every cycle starts on a multiple of
 * the period.
 */
export function phaseAt(epochMs: number, periodMs: number): number {
  return ((epochMs % periodMs) + periodMs) % periodMs;
}

/**
 * The look a held pulse shows at `epochMs` and the milliseconds until the
 * next one: `starts` are the fractions of the cycle where each look begins,
 * in order, the first 0.
 */
export function heldStep(epochMs: number, periodMs: number, starts: readonly number[]): { step: number; nextInMs: number } {
  const phase = phaseAt(epochMs, periodMs);
  let step = 0;
  while (step + 1 < starts.length && phase >= starts[step + 1] * periodMs) step++;
  const next = step + 1 < starts.length ? starts[step + 1] * periodMs : periodMs;
  return { step, nextInMs: Math.max(1, Math.ceil(next - phase)) };
}

/**
 * Steps an element through the held looks of a cycle of `periodMs` (see
 * `heldStep`) by setting its STEP_ATTRIBUTE, in step with the wall clock,
 * so the pulses of every window change in the same moment. While the
 * document is hidden no timer runs and the element keeps its look; shown
 * again, it takes the look of the moment. While the system asks for reduced
 * motion no timer runs either, and the element stands at the first look.
 * Answers a ref callback for the element.
 */
export function useHeldSteps(periodMs: number, starts: readonly number[]): (el: Element | null) => void {
  const key = starts.join(",");
  const stepper = useMemo(() => heldStepper(periodMs, starts), [periodMs, key]);
  useEffect(() => {
    document.addEventListener("visibilitychange", stepper.show);
    const stop = onReducedMotionChange(stepper.show);
    return () => {
      document.removeEventListener("visibilitychange", stepper.show);
      stop();
      stepper.attach(null);
    };
  }, [stepper]);
  return stepper.attach;
}

function heldStepper(periodMs: number, starts: readonly number[]) {
  let element: Element | null = null;
  let timer: number | undefined;
  const show = () => {
    window.clearTimeout(timer);
    timer = undefined;
    if (!element || document.hidden) return;
    if (motionReduced()) {
      element.setAttribute(STEP_ATTRIBUTE, "0");
      return;
    }
    const at = heldStep(Date.now(), periodMs, starts);
    element.setAttribute(STEP_ATTRIBUTE, String(at.step));
    timer = window.setTimeout(show, at.nextInMs);
  };
  return {
    show,
    attach(el: Element | null) {
      // An element let go stands at its plain look.
      if (element && element !== el) element.removeAttribute(STEP_ATTRIBUTE);
      element = el;
      show();
    },
  };
}
