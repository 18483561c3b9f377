import { useEffect, useState } from "preact/hooks";
import {
  getAutostartEnabled,
  getFirewallStatus,
  getNotificationsEnabled,
  setAutostartEnabled,
  setNotificationsEnabled,
} from "../bridge/commands";
import { useEvent } from "../bridge/events";
import { usePlatformTerms } from "../platform";
import { Icon } from "./icons";

/** Flips desktop notifications; turning them on also turns autostart on. Failures are silent. */
export async function toggleNotifications(current: boolean): Promise<boolean> {
  let shown = current;
  try {
    shown = Boolean(await setNotificationsEnabled(!current));
  } catch {
    return current;
  }
  if (shown) {
    try {
      if (!(await getAutostartEnabled())) await setAutostartEnabled(true);
    } catch {
      // autostart stays as it is
    }
  }
  return shown;
}

function NotificationsToggle() {
  const [enabled, setEnabled] = useState(true);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    getNotificationsEnabled().then((v) => live && setEnabled(Boolean(v)), () => {});
    return () => {
      live = false;
    };
  }, []);
  useEvent("notifications-enabled-changed", (v) => setEnabled(Boolean(v)));

  const onClick = async () => {
    if (busy) return;
    setBusy(true);
    try {
      setEnabled(await toggleNotifications(enabled));
    } finally {
      setBusy(false);
    }
  };
  return (
    <button
      class={enabled ? "notify-toggle on" : "notify-toggle"}
      aria-disabled={busy}
      aria-pressed={enabled}
      onClick={onClick}
      // The tooltip does not change with the state: the system keeps a shown tooltip's text after a click, and
      // a text that names the state would then say the old one. The state is in the button's text and aria-pressed.
      title="Desktop notifications"
    >
      <Icon name={enabled ? "bell" : "bellOff"} size={14} />
      <span class="wide-only">{enabled ? "Alerts On" : "Alerts Off"}</span>
    </button>
  );
}

/** The pill's text and tone for the firewall's sync state: only a synced policy is protection. */
export function protectionPill(syncState: unknown): { text: string; tone: "success" | "warning" | "muted" } {
  switch (syncState) {
    case "synced":
      return { text: "Protected", tone: "success" };
    case "dryRun":
      return { text: "Policy stored", tone: "warning" };
    case "pendingElevation":
      return { text: "Needs administrator", tone: "warning" };
    case "unsupported":
      return { text: "Not enforced", tone: "muted" };
    default:
      return { text: "Protection unknown", tone: "muted" };
  }
}

// Asked again on each page, so the pill follows what the Firewall page changed.
function ProtectionPill({ page }: { page: string }) {
  const [state, setState] = useState<unknown>(undefined);
  useEffect(() => {
    let live = true;
    getFirewallStatus().then(
      (s) => live && setState((s as { syncState?: unknown } | null)?.syncState ?? null),
      () => live && setState(null),
    );
    return () => {
      live = false;
    };
  }, [page]);
  if (state === undefined) return <span class="protected-pill" data-testid="protection" />;
  const pill = protectionPill(state);
  return (
    <span class={`protected-pill ${pill.tone}`} data-testid="protection" data-state={String(state)} title={pill.text}>
      <span class="dot" />
      <span class="pill-text">{pill.text}</span>
    </span>
  );
}

const TERM = "{firewallShort}";

/** A subtitle that names a part of the platform asks for the platform; the others do not. */
function Subtitle({ text }: { text: string }) {
  return <div class="page-subtitle">{text}</div>;
}
function PlatformSubtitle({ text }: { text: string }) {
  const terms = usePlatformTerms();
  return <Subtitle text={text.replace(TERM, terms.firewallShort)} />;
}

export function PageHeader({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <div class="page-header">
      <div class="page-titles">
        <h1 class="page-title">{title}</h1>
        {!subtitle ? null : subtitle.includes(TERM) ? <PlatformSubtitle text={subtitle} /> : <Subtitle text={subtitle} />}
      </div>
      <div class="page-header-right">
        <NotificationsToggle />
        <ProtectionPill page={title} />
        <span class="version-tag wide-only">v0.1</span>
      </div>
    </div>
  );
}
