import { useEvent } from "../bridge/events";
import type { NotificationDetail } from "../bridge/types";
import { navigate } from "./router";

/** Where a clicked toast leads: its alert, else its connection, else the Alerts page. */
export function detailTarget(d: NotificationDetail | null | undefined): string {
  if (d?.alertId) return `/alerts?focus=${encodeURIComponent(d.alertId)}`;
  if (d?.connectionId) return `/connections?focus=${encodeURIComponent(d.connectionId)}`;
  return "/alerts";
}

export function NotificationDetailRouter() {
  useEvent("open-notification-detail", (d) => navigate(detailTarget(d)));
  return null;
}
