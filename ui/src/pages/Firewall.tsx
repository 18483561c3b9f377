// The firewall policy: mode and profile, sync to Windows Firewall, the
// elevated helper and its service, lockdown exit, app rules, audit log.
import { useEffect, useState } from "preact/hooks";
import {
  ensureFirewallHelper,
  exitLockdown,
  getFirewallStatus,
  installFirewallService,
  listFirewallAudit,
  listFirewallRules,
  setFirewallSettings,
  syncFirewallToWindows,
  uninstallFirewallService,
} from "../bridge/commands";
import { DEV_COMMAND, errorText } from "../bridge/errors";
import type {
  AppFirewallRule,
  FirewallAuditEntry,
  FirewallMode,
  FirewallProfile,
  FirewallSyncResult,
} from "../bridge/types";
import { heldWhile } from "../components/busy";
import { feedback, FeedbackStrip, type Feedback } from "../components/Feedback";
import { useLive } from "../components/hooks";
import { Name, Shown } from "../components/Name";
import { RuleEditor } from "../components/RuleEditor";
import { formatAlertTime, isEnforced, syncStateLabel } from "../format";
import { Icon } from "../shell/icons";

export const FIREWALL_HINT = `The firewall page needs the native side — start the program with ${DEV_COMMAND}`;
export const LOCKDOWN_CONFIRM = [
  "Lockdown blocks all inbound and outbound traffic except Pelvorn.",
  "Run as administrator and sync to Windows Firewall for OS enforcement.",
  "You can recover via Firewall or tray → Exit lockdown.",
  "Enable lockdown?",
].join("\n\n");
export const UNINSTALL_CONFIRM = "Remove Pelvorn Firewall Helper Windows Service? You can still use one-shot elevated helper.";

const MODES: readonly { id: FirewallMode; label: string; hint: string }[] = [
  { id: "allowAll", label: "Allow all", hint: "Monitor only — no blocks (default scaffold)" },
  { id: "clickToBlock", label: "Click to block", hint: "Block apps or connections on demand" },
  { id: "askToConnect", label: "Ask to connect", hint: "Prompt before new outbound connections" },
  { id: "lockdown", label: "Lockdown", hint: "Block all traffic except Pelvorn (admin sync required)" },
];
const PROFILES: readonly { id: FirewallProfile; label: string }[] = [
  { id: "home", label: "Home" },
  { id: "public", label: "Public Wi\u2011Fi" },
  { id: "lockdown", label: "Lockdown" },
];

type Busy = "save" | "sync" | "lockdown" | "helper" | "install" | "uninstall" | null;

interface Status {
  mode: FirewallMode;
  profile: FirewallProfile;
  syncState: string;
  isElevated: boolean;
  enforcementReady: boolean;
  windowsFirewall?: { domainEnabled?: boolean | null; privateEnabled?: boolean | null; publicEnabled?: boolean | null } | null;
  ruleCount: number;
  lastSyncAt?: number | null;
  lastSyncMessage?: string | null;
  helperAvailable: boolean;
  serviceInstalled: boolean;
  serviceRunning: boolean;
  serviceState?: string | null;
}

const onOff = (v: boolean | null | undefined) => (v === true ? "On" : v === false ? "Off" : "Unknown");
const syncTone = (s: string) => (s === "synced" ? "success" : s === "pendingElevation" ? "warning" : s === "dryRun" ? "muted" : "danger");

/** A sync result as feedback: success only when Windows enforces it. */
export function syncFeedback(result: FirewallSyncResult | null | undefined, lead = ""): Feedback {
  const text = lead + (result?.message ?? "");
  if (!result) return feedback(text, "warning");
  if (isEnforced(result)) return feedback(text, "success");
  // A sync that ran and reports failed rules is a failure; any other state only stored the policy.
  return feedback(text, result.syncState === "synced" ? "danger" : "warning");
}

export function serviceLine(s: Status): string {
  return (
    `Windows Service installed (${s.serviceState ?? ""}${s.serviceRunning ? ", pipe ready" : ""}${s.helperAvailable ? " — helper connected" : ""}).` +
    (s.serviceRunning ? "" : " Start the service from services.msc if needed.")
  );
}

export function FirewallPage(_props: { query?: URLSearchParams }) {
  const [status, setStatus] = useState<Status | null>(null);
  const [rules, setRules] = useState<AppFirewallRule[]>([]);
  const [audit, setAudit] = useState<FirewallAuditEntry[]>([]);
  const [mode, setMode] = useState<FirewallMode>("allowAll");
  const [profile, setProfile] = useState<FirewallProfile>("home");
  const [busy, setBusy] = useState<Busy>(null);
  const [note, setNote] = useState<Feedback | null>(null);
  const live = useLive();
  const setError = (text: string | null) => setNote(text === null ? null : feedback(text, "danger"));

  const reload = async () => {
    try {
      const [s, r, a] = await Promise.all([getFirewallStatus(), listFirewallRules(100), listFirewallAudit(50)]);
      if (!live.current) return;
      const st = s as unknown as Status;
      setStatus(st);
      setRules(Array.isArray(r) ? r : []);
      setAudit(Array.isArray(a) ? a : []);
      setMode(st.mode);
      setProfile(st.profile);
      setNote((n) => (n?.text === FIREWALL_HINT ? null : n));
    } catch {
      if (!live.current) return;
      setStatus(null);
      setNote(feedback(FIREWALL_HINT, "warning"));
    }
  };
  useEffect(() => {
    void reload();
  }, []);

  // A body answers its text, with the tone of its sync result when it has one.
  const run = async (which: Exclude<Busy, null>, fallback: string, body: () => Promise<Feedback | string | null>) => {
    setBusy(which);
    setNote(null);
    try {
      const answer = await body();
      if (answer === null) return; // cancelled
      await reload();
      if (live.current) setNote(typeof answer === "string" ? feedback(answer, "success") : answer);
    } catch (e) {
      if (live.current) setError(errorText(e, fallback));
    } finally {
      if (live.current) setBusy(null);
    }
  };

  const save = () =>
    run("save", "Failed to save firewall policy", async () => {
      if (mode === "lockdown" && !window.confirm(LOCKDOWN_CONFIRM)) return null;
      const { sync } = await setFirewallSettings(mode, profile);
      return syncFeedback(sync);
    });
  const sync = () => run("sync", "Windows sync failed", async () => syncFeedback(await syncFirewallToWindows()));
  const startHelper = () =>
    run("helper", "Failed to start elevated helper", async () => {
      await ensureFirewallHelper();
      return "Elevated helper is running — firewall sync no longer needs admin Pelvorn.";
    });
  const install = () =>
    run("install", "Failed to install firewall service", async () => {
      await installFirewallService();
      return "Firewall service installed and started — sync works without UAC each session.";
    });
  const uninstall = () =>
    run("uninstall", "Failed to uninstall firewall service", async () => {
      if (!window.confirm(UNINSTALL_CONFIRM)) return null;
      await uninstallFirewallService();
      return "Firewall service removed.";
    });
  const leaveLockdown = () =>
    run("lockdown", "Failed to exit lockdown", async () => syncFeedback(await exitLockdown(), "Lockdown disabled. "));

  // A button waits while its own action or one it must not overlap runs; the first named is its own.
  const held = (action: () => unknown, own: Exclude<Busy, null>, ...others: Busy[]) =>
    heldWhile(busy === own || others.includes(busy), action, busy === own);
  const modeLabel = (m: string) => MODES.find((x) => x.id === m)?.label ?? m;
  const profileLabel = (p: string) => PROFILES.find((x) => x.id === p)?.label ?? p;
  const wf = status?.windowsFirewall;

  return (
    <div class="page firewall-page">
      {/* Over the heading while the page is at its top, at the top of the view once it scrolls. */}
      <FeedbackStrip value={note} prefix="fw" />
      <div>
        <h2 class="page-heading">Firewall</h2>
        <div class="muted">Policy in SQLite; elevated sync pushes app rules to Windows Firewall.</div>
      </div>

      {status?.mode === "lockdown" ? (
        <div class="fw-box danger" data-testid="lockdown-box">
          <b><Icon name="shieldOff" size={14} /> Lockdown active</b>
          <div>All network traffic is blocked except Pelvorn. Use <b>Exit lockdown</b> in the tray menu or below to return to Allow all.</div>
          <button class="outline danger" {...held(leaveLockdown, "lockdown", "save", "sync")}>
            {busy === "lockdown" ? "Disabling…" : "Exit lockdown (Allow all)"}
          </button>
        </div>
      ) : null}
      {status && !status.serviceInstalled ? (
        <div class="fw-box accent-box">
          <b><Icon name="shield" size={14} /> Install firewall service (recommended)</b>
          <div>
            One UAC prompt registers <b>PelvornFirewallHelper</b> as a Windows Service. After that, firewall sync runs
            without starting Pelvorn as administrator each session.
          </div>
          <button class="primary" {...held(install, "install", "uninstall", "save", "sync")}>
            {busy === "install" ? "Installing…" : "Install Windows Service"}
          </button>
        </div>
      ) : null}
      {status?.serviceInstalled ? (
        <div class="strip success" data-testid="service-line">
          {serviceLine(status)}{" "}
          <button class="link" {...held(uninstall, "uninstall", "install")}>
            {busy === "uninstall" ? "Removing…" : "Uninstall service"}
          </button>
        </div>
      ) : null}
      {status && !status.isElevated && !status.helperAvailable && !status.serviceInstalled ? (
        <div class="fw-box warning-box">
          <b><Icon name="shieldAlert" size={14} /> Administrator required for OS sync</b>
          <div>
            Policy is stored locally. Start the elevated helper (one UAC prompt) to push rules to Windows Firewall without
            running Pelvorn as administrator.
          </div>
          <button class="outline warning" {...held(startHelper, "helper", "save", "sync")}>
            {busy === "helper" ? "Starting…" : "Start elevated helper"}
          </button>
        </div>
      ) : null}
      {status?.helperAvailable && !status.isElevated ? (
        <div class="strip success">Elevated helper connected — Windows Firewall sync runs without admin Pelvorn.</div>
      ) : null}

      <div class="figures three">
        <div class="card" data-card="policy">
          <div class="figure-label caps"><Icon name="shield" size={12} /> Pelvorn policy</div>
          {status ? (
            <div class="status-lines small">
              <div>Mode: {modeLabel(status.mode)}</div>
              <div>Profile: {profileLabel(status.profile)}</div>
              <div>App rules: {status.ruleCount}</div>
            </div>
          ) : <div class="muted">Loading…</div>}
        </div>
        <div class="card" data-card="windows">
          <div class="figure-label caps">
            <Icon name={status?.enforcementReady ? "shieldCheck" : "shieldOff"} size={12} class={status?.enforcementReady ? "tone-success" : ""} /> Windows Firewall
          </div>
          {wf ? (
            <div class="status-lines small">
              <div>Domain: {onOff(wf.domainEnabled)}</div>
              <div>Private: {onOff(wf.privateEnabled)}</div>
              <div>Public: {onOff(wf.publicEnabled)}</div>
            </div>
          ) : <div class="muted">Not available on this platform</div>}
        </div>
        <div class="card" data-card="sync">
          <div class="figure-label caps"><Icon name="shield" size={12} /> Sync</div>
          {status ? (
            <div class="status-lines small">
              <div><span class={`badge tone-${syncTone(status.syncState)} caps-badge`}>{syncStateLabel(status.syncState as never)}</span></div>
              <div>Elevated: {status.isElevated ? "Yes" : "No"}</div>
              <div>Service: {status.serviceInstalled ? `${status.serviceState ?? ""}${status.serviceRunning ? " (running)" : ""}` : "Not installed"}</div>
              <div>Helper: {status.helperAvailable ? "Connected" : "Not running"}</div>
              {status.lastSyncAt ? <div>Last sync: {formatAlertTime(status.lastSyncAt)}</div> : null}
              {status.lastSyncMessage ? <div>{status.lastSyncMessage}</div> : null}
            </div>
          ) : <div class="muted">Loading…</div>}
        </div>
      </div>

      <section class="card">
        <h2>Mode &amp; profile</h2>
        <p class="muted note">Saved locally and audit-logged. OS enforcement is dry-run until WFP integration lands.</p>
        <div class="split-even">
          <fieldset class="radios">
            <legend>Mode</legend>
            {MODES.map((m) => (
              <label key={m.id} class={m.id === mode ? "radio chosen" : "radio"}>
                <input type="radio" name="mode" value={m.id} checked={m.id === mode} onChange={() => setMode(m.id)} />
                <span><span>{m.label}</span><span class="sub">{m.hint}</span></span>
              </label>
            ))}
          </fieldset>
          <fieldset class="radios">
            <legend>Profile</legend>
            {PROFILES.map((p) => (
              <label key={p.id} class={p.id === profile ? "radio chosen" : "radio"}>
                <input type="radio" name="profile" value={p.id} checked={p.id === profile} onChange={() => setProfile(p.id)} />
                <span>{p.label}</span>
              </label>
            ))}
          </fieldset>
        </div>
        <div class="toolbar">
          <button class="primary" disabled={!status} {...held(save, "save", "sync")}>
            {busy === "save" ? "Saving…" : "Save policy"}
          </button>
          <button class="outline" disabled={!status} {...held(sync, "sync", "save")}>
            {busy === "sync" ? "Syncing…" : "Sync to Windows Firewall"}
          </button>
        </div>
      </section>

      <section class="card">
        <h2>App rules</h2>
        <p class="muted note">
          Custom allow/block rules from Alerts, Connections, Applications, or here. Change anytime — Clear restores the
          default (no custom rule).
        </p>
        {rules.length === 0 ? <div class="muted">No app rules yet.</div> : rules.map((r) => (
          <div class="fw-item" key={r.id} data-rule={r.id}>
            <div class="fw-item-head">
              <div>
                <div class="mono"><Name value={r.processName} /></div>
                {r.executablePath ? <div class="mono sub"><Name value={r.executablePath} /></div> : null}
              </div>
              <span class="sub">{formatAlertTime(r.updatedAt)}</span>
            </div>
            <RuleEditor compact processName={r.processName} executablePath={r.executablePath} ruleId={r.id}
              onMessage={(text, tone) => setNote(feedback(text, tone))} onChanged={() => void reload()} />
          </div>
        ))}
      </section>

      <section class="card">
        <h2>Audit log</h2>
        <p class="muted note">Recent firewall policy changes (timestamps in local time).</p>
        {audit.length === 0 ? <div class="muted">No audit entries yet.</div> : audit.map((a, i) => (
          <div class="fw-item" key={String(a.id ?? i)}>
            <div class="fw-item-head">
              <b>{String(a.action ?? "")}</b>
              <span class="sub">{formatAlertTime(Number(a.timestamp))}</span>
            </div>
            <div class="sub"><Shown text={String(a.detail ?? "")} /></div>
            {a.processName ? <div class="mono sub"><Name value={String(a.processName)} /></div> : null}
          </div>
        ))}
      </section>
    </div>
  );
}
