// A stand-in for the system's reduced-motion setting: matchMedia answers a
// list whose `matches` the test sets, and a change reaches its listeners as
// the engine's "change" event does.
import { vi } from "vitest";
import { REDUCED_MOTION_QUERY } from "../src/motion";

export function fakeReducedMotion(initial: boolean): { set(reduced: boolean): void } {
  let reduced = initial;
  const listeners = new Set<() => void>();
  vi.stubGlobal("matchMedia", (query: string) => ({
    get matches() {
      return reduced && query === REDUCED_MOTION_QUERY;
    },
    media: query,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  }));
  return {
    set(value) {
      reduced = value;
      for (const fn of [...listeners]) fn();
    },
  };
}
