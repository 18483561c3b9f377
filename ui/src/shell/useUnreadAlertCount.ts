import { useEffect, useState } from "preact/hooks";
import { getSecurityAlertUnreadCount } from "../bridge/commands";
import { subscribe } from "../bridge/events";
import { everyWhileShown } from "../components/hooks";

export const UNREAD_POLL_MS = 20_000;

/** Unread alerts, asked at start, every poll and on every "security-alert"; a failure counts as 0. */
export function useUnreadAlertCount(pollMs: number = UNREAD_POLL_MS): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    let live = true;
    const ask = () => {
      getSecurityAlertUnreadCount().then(
        (n) => live && setCount(typeof n === "number" && Number.isFinite(n) ? n : 0),
        () => live && setCount(0),
      );
    };
    const stop = everyWhileShown(ask, pollMs);
    const off = subscribe("security-alert", ask);
    return () => {
      live = false;
      stop();
      off();
    };
  }, [pollMs]);
  return count;
}

export const badgeText = (count: number): string | null => (count <= 0 ? null : count > 99 ? "99+" : String(count));
