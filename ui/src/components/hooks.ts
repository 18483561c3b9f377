import { useEffect, useRef, useState } from "preact/hooks";

/** A flag that turns false once the calling component goes; late answers check it. */
export function useLive(): { readonly current: boolean } {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

/**
 * Runs `task` every `intervalMs` while the document is visible, and at once
 * unless `now` is false. A hidden window (minimised, or in the tray) costs
 * nothing: the timer stops while the document is hidden, and one run brings
 * the view up to date when it shows again. Answers the function that stops it.
 */
export function everyWhileShown(task: () => void, intervalMs: number, { now = true } = {}): () => void {
  let timer: number | undefined;
  const start = () => {
    if (timer === undefined) timer = window.setInterval(task, intervalMs);
  };
  const stop = () => {
    window.clearInterval(timer);
    timer = undefined;
  };
  const onVisibility = () => {
    if (document.hidden) {
      stop();
    } else if (timer === undefined) {
      task();
      start();
    }
  };
  if (now) task();
  if (!document.hidden) start();
  document.addEventListener("visibilitychange", onVisibility);
  return () => {
    stop();
    document.removeEventListener("visibilitychange", onVisibility);
  };
}

/**
 * Runs `task` at once and every `intervalMs` while the component is shown
 * and the document is visible (and until one of `deps` changes, which starts
 * it over).
 */
export function usePolling(task: () => void, intervalMs: number, deps: readonly unknown[] = []): void {
  const latest = useRef(task);
  latest.current = task;
  useEffect(() => everyWhileShown(() => latest.current(), intervalMs), [intervalMs, ...deps]);
}

/** `value` once it has stayed the same for `delayMs`. */
export function useDebounced<T>(value: T, delayMs: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = window.setTimeout(() => setSettled(value), delayMs);
    return () => window.clearTimeout(timer);
  }, [value, delayMs]);
  return settled;
}

/** Reads the "focus" parameter of the route and drops every parameter once the item is found. */
export function clearRouteQuery(): void {
  const hash = window.location.hash;
  const q = hash.indexOf("?");
  if (q < 0) return;
  const url = new URL(window.location.href);
  url.hash = hash.slice(0, q);
  window.history.replaceState(window.history.state, "", url);
  window.dispatchEvent(new HashChangeEvent("hashchange"));
}
