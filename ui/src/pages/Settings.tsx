// Where the data lives, retention, export, start with the system, notifications.
import { useEffect, useState } from "preact/hooks";
import {
  exportConnectionHistory,
  getAutostartEnabled,
  getCoreStatus,
  getNotificationsEnabled,
  getRetentionSettings,
  runRetentionCleanup,
  setAutostartEnabled,
  setNotificationsEnabled,
  setRetentionSettings,
} from "../bridge/commands";
import { DEV_COMMAND, errorText } from "../bridge/errors";
import { useEvent } from "../bridge/events";
import type { CoreStatus, ExportResult, RetentionResult } from "../bridge/types";
import { heldWhile } from "../components/busy";
import { feedback, FeedbackStrip, type Feedback } from "../components/Feedback";
import { useLive } from "../components/hooks";
import { platformName } from "../format";
import { Icon } from "../shell/icons";

export const SETTINGS_HINT = `Settings need the native side — start the program with ${DEV_COMMAND}`;

export const cleanupMessage = (r: RetentionResult): string =>
  `Cleanup removed ${r.historyDeleted} history and ${r.trafficDeleted} traffic rows. Remaining: ${r.historyRemaining} history, ${r.trafficRemaining} traffic samples.`;

/** Hands an export to the webview as a file download. */
export function downloadExport(result: ExportResult, format: "json" | "csv"): void {
  const type = format === "json" ? "application/json" : "text/csv;charset=utf-8";
  const url = URL.createObjectURL(new Blob([result.content], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = result.filename;
  document.body.append(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
}

type Busy = "retention" | "cleanup" | "json" | "csv" | "autostart" | "notifications" | null;

export function SettingsPage(_props: { query?: URLSearchParams }) {
  const [status, setStatus] = useState<CoreStatus | null>(null);
  const [historyDays, setHistoryDays] = useState(30);
  const [trafficDays, setTrafficDays] = useState(7);
  const [autostart, setAutostart] = useState(true);
  const [notifications, setNotifications] = useState(true);
  const [busy, setBusy] = useState<Busy>(null);
  const [note, setNote] = useState<Feedback | null>(null);
  const live = useLive();
  // Before the status answers, the sentences name no system; the system's name keeps its capital inside a sentence.
  const system = status ? platformName(status.platform) : "the system";
  const startWith = `Start with ${system}`;
  const setError = (text: string | null) => setNote(text === null ? null : feedback(text, "danger"));

  const load = async () => {
    try {
      const [s, r, a, n] = await Promise.all([
        getCoreStatus(),
        getRetentionSettings(),
        getAutostartEnabled(),
        getNotificationsEnabled(),
      ]);
      if (!live.current) return;
      setStatus(s);
      setHistoryDays(r.historyRetentionDays);
      setTrafficDays(r.trafficRetentionDays);
      setAutostart(Boolean(a));
      setNotifications(Boolean(n));
      setNote((v) => (v?.text === SETTINGS_HINT ? null : v));
    } catch {
      if (!live.current) return;
      setStatus(null);
      setNote(feedback(SETTINGS_HINT, "warning"));
    }
  };
  useEffect(() => {
    void load();
  }, []);
  useEvent("notifications-enabled-changed", (v) => setNotifications(Boolean(v)));

  const run = async (which: Exclude<Busy, null>, fallback: string, body: () => Promise<Feedback | string>) => {
    setBusy(which);
    setNote(null);
    try {
      const text = await body();
      if (live.current) setNote(typeof text === "string" ? feedback(text, "success") : text);
    } catch (e) {
      if (live.current) setError(errorText(e, fallback));
    } finally {
      if (live.current) setBusy(null);
    }
  };

  const saveRetention = () =>
    run("retention", "Failed to save retention", async () => {
      const stored = await setRetentionSettings(historyDays, trafficDays);
      setHistoryDays(stored.historyRetentionDays);
      setTrafficDays(stored.trafficRetentionDays);
      await load();
      return "Retention saved and cleanup applied.";
    });
  const cleanup = () =>
    run("cleanup", "Cleanup failed", async () => {
      const result = await runRetentionCleanup();
      await load();
      return cleanupMessage(result);
    });
  const exportAs = (format: "json" | "csv") =>
    run(format, "Export failed", async () => {
      const result = await exportConnectionHistory(format);
      downloadExport(result, format);
      return `Exported ${result.rowCount} history rows as ${format.toUpperCase()}.`;
    });
  const toggleAutostart = () =>
    run("autostart", "Autostart update failed", async () => {
      const wanted = !autostart;
      const on = Boolean(await setAutostartEnabled(wanted));
      setAutostart(on);
      const text = on ? `Pelvorn will start with ${system} (tray + background monitoring).` : `${startWith} disabled.`;
      // The entry the system kept, when it is not the one asked for, is no success.
      return feedback(text, on === wanted ? "success" : "warning");
    });
  const toggleNotifications = () =>
    run("notifications", "Notification setting failed", async () => {
      const on = Boolean(await setNotificationsEnabled(!notifications));
      setNotifications(on);
      if (on && !autostart) {
        // Notifications are on by now: a failure of this second step says so.
        try {
          setAutostart(Boolean(await setAutostartEnabled(true)));
        } catch (e) {
          return feedback(
            `Desktop notifications enabled. ${errorText(e, `${startWith} could not be turned on`)}, so alerts stop when the program is closed.`,
            "warning",
          );
        }
        return `Desktop notifications enabled. ${startWith} was turned on so alerts continue after reboot.`;
      }
      return on ? "Desktop notifications enabled — new connections appear at the bottom-right." : "Desktop notifications disabled.";
    });

  // Without the native side nothing can act; while an action runs its button waits, keeping the focus.
  const unavailable = status === null;
  const held = (which: Exclude<Busy, null>, action: () => unknown) => heldWhile(busy === which, action);
  const exporting = busy === "json" || busy === "csv";
  const days = (v: string) => (v.trim() === "" ? 0 : Number(v));

  return (
    <div class="page narrow-page settings">
      <FeedbackStrip value={note} prefix="settings" onClose={() => setNote(null)} />
      <div>
        <h2 class="page-heading">Settings</h2>
        <div class="muted">Data retention and export for the local SQLite store.</div>
      </div>

      <section class="card">
        <h2><Icon name="drive" class="accent" /> Storage</h2>
        {status ? (
          <div class="status-lines small">
            <div>Version: v{status.appVersion}</div>
            <div>Platform: {status.platform}</div>
            <div class="cut">Database: {status.databasePath}</div>
            <div>Active connections: {status.connectionCount}</div>
            <div>History rows: {status.historyCount}</div>
          </div>
        ) : (
          <div class="muted">Loading storage info…</div>
        )}
      </section>

      <section class="card">
        <h2><Icon name="bin" class="accent" /> Retention</h2>
        <p class="muted note">Old rows are removed automatically on refresh, traffic sampling (~1/min), and when you save these settings.</p>
        <div class="fields">
          <label>
            Connection history (days)
            <input type="number" min={1} max={365} name="history" value={historyDays}
              onInput={(e) => setHistoryDays(days((e.target as HTMLInputElement).value))} />
          </label>
          <label>
            Traffic samples (days)
            <input type="number" min={1} max={90} name="traffic" value={trafficDays}
              onInput={(e) => setTrafficDays(days((e.target as HTMLInputElement).value))} />
          </label>
        </div>
        <div class="toolbar">
          <button class="primary" disabled={unavailable} {...held("retention", saveRetention)}>
            {busy === "retention" ? "Saving…" : "Save retention"}
          </button>
          <button class="outline" disabled={unavailable} {...held("cleanup", cleanup)}>
            {busy === "cleanup" ? "Cleaning…" : "Run cleanup now"}
          </button>
        </div>
      </section>

      <section class="card">
        <h2><Icon name="download" class="accent" /> Export</h2>
        <p class="muted note">Download connection history from SQLite (up to 10,000 rows).</p>
        <div class="toolbar">
          <button class="outline" disabled={unavailable} {...heldWhile(exporting, () => exportAs("json"), busy === "json")}>
            {busy === "json" ? "Exporting…" : "Export JSON"}
          </button>
          <button class="outline" disabled={unavailable} {...heldWhile(exporting, () => exportAs("csv"), busy === "csv")}>
            {busy === "csv" ? "Exporting…" : "Export CSV"}
          </button>
        </div>
      </section>

      <section class="card">
        <h2><Icon name="power" class="accent" /> {startWith}</h2>
        <p class="muted note">
          Keeps Pelvorn running in the system tray after login. Connection monitoring and desktop notifications continue
          even when the main window is closed.
        </p>
        <button class={autostart ? "primary" : "outline"} disabled={unavailable} {...held("autostart", toggleAutostart)}>
          {busy === "autostart" ? "Saving…" : autostart ? `Enabled — start with ${system}` : "Disabled — click to enable"}
        </button>
      </section>

      <section class="card">
        <h2><Icon name="bell" class="accent" /> Desktop notifications</h2>
        <p class="muted note">
          Show Pelvorn-styled alerts at the bottom-right of the screen (max <b class="accent">4</b> stacked, no scrollbar).
          Hover for Allow/Block; click for details. Requires <b class="accent">{startWith}</b> to keep working when
          the main window is closed.
        </p>
        <button class={notifications ? "primary" : "outline"} disabled={unavailable} {...held("notifications", toggleNotifications)}>
          {busy === "notifications" ? "Saving…" : notifications ? "Enabled — show connection alerts" : "Disabled — click to enable"}
        </button>
      </section>

      <section class="card">
        <h2><Icon name="grid" class="accent" /> Desktop widgets</h2>
        <p class="muted note">
          Always-on-top overlays for traffic, network graphs, apps, DNS, and security. Manage toggles and previews on the
          Widgets page.
        </p>
        <a class="primary link-button" href="#/widgets">Open Widgets</a>
      </section>

      <section class="card">
        <h2><Icon name="minus" class="accent" /> System tray</h2>
        <p class="muted note">
          Closing the main window hides Pelvorn to the tray — monitoring continues. Use <b class="accent">Quit Pelvorn</b>{" "}
          in the tray menu to exit fully.
        </p>
      </section>
    </div>
  );
}
