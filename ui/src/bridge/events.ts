// Subscriptions to the native events. A view subscribes while it is shown;
// a payload that arrives after it went is dropped.

import { useEffect, useRef } from "preact/hooks";
import { listen, type Unlisten } from "./native";
import type * as T from "./types";

export interface EventPayloads {
  "security-alert": T.SecurityAlert[];
  "firewall-ask-pending": T.PendingAsk[];
  "notifications-enabled-changed": boolean;
  "firewall-sync-finished": T.FirewallSyncResult;
  "update-download-progress": T.UpdateProgress;
  "open-notification-detail": T.NotificationDetail;
}
export type EventName = keyof EventPayloads;

/** Subscribes; a failed subscription leaves the caller without the event. */
export function subscribe<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Unlisten {
  let live = true;
  let off: Unlisten = () => {};
  try {
    off = listen<EventPayloads[E]>(event, (p) => {
      if (live) handler(p);
    });
  } catch {
    // outside the shell: no events
  }
  return () => {
    live = false;
    off();
  };
}

/** Listens to `event` for as long as the calling component is shown. */
export function useEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscribe(event, (p) => latest.current(p)), [event]);
}

/** Window event of the main document that asks the update gate to check again. */
export const RECHECK_UPDATE_EVENT = "pelvorn-recheck-update";
