import { useEffect, useRef } from "preact/hooks";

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
 * Runs `task` at once and every `intervalMs` while the component is shown
 * (and until one of `deps` changes, which starts it over).
 */
export function usePolling(task: () => void, intervalMs: number, deps: readonly unknown[] = []): void {
  const latest = useRef(task);
  latest.current = task;
  useEffect(() => {
    latest.current();
    const timer = window.setInterval(() => latest.current(), intervalMs);
    return () => window.clearInterval(timer);
  }, [intervalMs, ...deps]);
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
