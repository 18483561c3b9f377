// One application's custom firewall rule: Block, Ask, Allow and Clear, and
// whether the change has reached Windows Firewall yet.
import { useEffect, useRef, useState } from "preact/hooks";
import { deleteAppFirewallRule, getAppFirewallRule, setAppFirewallRule } from "../bridge/commands";
import { errorText } from "../bridge/errors";
import { useEvent } from "../bridge/events";
import type { AppFirewallRule, RuleAction } from "../bridge/types";
import { isEnforced, ruleLabel, ruleState } from "../format";
import { visibleText } from "../visible";
import type { FeedbackTone } from "./Feedback";

export type WindowsStatus = "unknown" | "pending" | "enforced" | "failed";

export interface RuleEditorProps {
  processName: string;
  executablePath?: string | null;
  ruleId?: string | null;
  disabled?: boolean;
  showAsk?: boolean;
  compact?: boolean;
  showStatus?: boolean;
  elevateIfNeeded?: boolean;
  /** Each message with its tone: success once Windows enforces it, warning when only stored, danger on failure. */
  onMessage?: (message: string, tone: FeedbackTone) => void;
  onChanged?: (rule: AppFirewallRule | null) => void;
}

/** The path sent for an application: none for an empty path or the "—" placeholder. */
export const effectivePath = (path: string | null | undefined): string | null =>
  !path || path === "—" ? null : path;

const ENFORCED_PREFIX: Record<RuleAction, string> = {
  block: "Blocked on Windows Firewall. ",
  allow: "Allowed on Windows Firewall. ",
  ask: "Rule saved. ",
};

export function statusText(rule: AppFirewallRule | null, status: WindowsStatus): string {
  const label = ruleLabel(rule);
  if (status === "pending") return "Waiting for Windows…";
  if (status === "failed") return `${label} (not on Windows)`;
  if (status === "enforced") return `${label} on Windows`;
  return label;
}

export function RuleEditor(props: RuleEditorProps) {
  const {
    processName,
    disabled = false,
    showAsk = false,
    compact = false,
    showStatus = true,
    elevateIfNeeded = true,
  } = props;
  const path = effectivePath(props.executablePath);
  const [rule, setRule] = useState<AppFirewallRule | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [status, setStatus] = useState<WindowsStatus>("unknown");
  const latest = useRef(props);
  latest.current = props;
  const ruleRef = useRef(rule);
  ruleRef.current = rule;
  // Which application the editor shows; an answer for an earlier one is dropped.
  const target = useRef({ name: processName, path, live: true });

  const say = (text: string, tone: FeedbackTone) => {
    setMessage(text);
    latest.current.onMessage?.(text, tone);
  };

  /** Reads the rule; undefined when the read failed (what was there stays). */
  const load = async (): Promise<AppFirewallRule | null | undefined> => {
    const t = target.current;
    if (t.name.trim() === "") {
      setRule(null);
      return null;
    }
    try {
      const answer = (await getAppFirewallRule(t.name, t.path)) ?? null;
      if (target.current !== t || !t.live) return undefined;
      setRule(answer);
      return answer;
    } catch {
      return undefined;
    }
  };

  useEffect(() => {
    const t = { name: processName, path, live: true };
    target.current = t;
    setRule(null);
    void load();
    return () => {
      t.live = false;
    };
  }, [processName, path]);

  useEvent("firewall-sync-finished", (payload) => {
    const text = payload?.message ?? "";
    if (payload?.syncState === "synced") {
      setStatus("enforced");
      say(`Windows Firewall updated. ${text} Quit and reopen the app if traffic continues.`, "success");
    } else {
      setStatus("failed");
      say(`Not on Windows Firewall yet. ${text}`, "warning");
    }
    void load().then((r) => target.current.live && latest.current.onChanged?.(r === undefined ? ruleRef.current : r));
  });

  const idle = () => !disabled && !busy && processName.trim() !== "";

  const apply = async (action: RuleAction) => {
    if (!idle()) return;
    const t = target.current;
    setBusy(true);
    setMessage(null);
    try {
      const { rule: saved, sync } = await setAppFirewallRule({
        processName,
        executablePath: path,
        inbound: action,
        outbound: action,
        elevateIfNeeded,
      });
      if (!t.live) return;
      setRule(saved);
      latest.current.onChanged?.(saved);
      const enforced = isEnforced(sync);
      setStatus(enforced ? "enforced" : elevateIfNeeded ? "pending" : "failed");
      const prefix = enforced
        ? ENFORCED_PREFIX[action]
        : `Waiting for Windows permission prompt (UAC). Pelvorn saved the policy, but ${visibleText(processName)} is NOT blocked until Windows Firewall updates. `;
      say(prefix + (sync?.message ?? ""), enforced ? "success" : "warning");
    } catch (e) {
      if (t.live) say(errorText(e, "Firewall rule failed"), "danger");
    } finally {
      if (t.live) setBusy(false);
    }
  };

  const clear = async () => {
    if (!idle() || !rule) return;
    const t = target.current;
    setBusy(true);
    setMessage(null);
    try {
      const result = await deleteAppFirewallRule({
        id: props.ruleId || rule.id,
        processName,
        executablePath: path,
        elevateIfNeeded,
      });
      if (!t.live) return;
      setRule(null);
      latest.current.onChanged?.(null);
      const lead = isEnforced(result)
        ? "Cleared from Windows Firewall. "
        : "Cleared in Pelvorn (Windows Firewall may still need Sync). ";
      say(lead + (result?.message ? result.message : "Back to default."), isEnforced(result) ? "success" : "warning");
    } catch (e) {
      if (t.live) say(errorText(e, "Failed to clear rule"), "danger");
    } finally {
      if (t.live) setBusy(false);
    }
  };

  const state = rule ? ruleState(rule.inbound, rule.outbound) : null;
  const statusTone = state === "blocked" ? "danger" : state === "ask" ? "warning" : state === "allowed" ? "success" : "";
  // While a call runs the buttons are aria-disabled, not disabled: a disabled
  // button hands the focus to the page, and the keyboard loses its place.
  const pending = { "aria-disabled": busy, "aria-busy": busy };
  const size = compact ? "rule-buttons compact" : "rule-buttons";
  const blockText =
    state === "blocked" && status === "enforced" ? "Blocked ✓" : state === "blocked" && status === "pending" ? "Waiting…" : "Block";

  return (
    <div class="rule-editor" data-testid="rule-editor">
      {showStatus ? (
        <div class="rule-status">
          Rule: <span class={statusTone ? `tone-${statusTone}` : ""} data-testid="rule-status">{statusText(rule, status)}</span>
          {rule ? <span class="rule-hint">Change anytime · Clear restores default</span> : null}
        </div>
      ) : null}
      <div class={size}>
        <button class={state === "blocked" ? "rule-btn block on" : "rule-btn block"} disabled={disabled} {...pending} onClick={() => apply("block")}>
          {blockText}
        </button>
        {showAsk ? (
          <button class={state === "ask" ? "rule-btn ask on" : "rule-btn ask"} disabled={disabled} {...pending} onClick={() => apply("ask")}>
            {state === "ask" ? "Ask ✓" : "Ask"}
          </button>
        ) : null}
        <button class={state === "allowed" ? "rule-btn allow on" : "rule-btn allow"} disabled={disabled} {...pending} onClick={() => apply("allow")}>
          {state === "allowed" ? "Allowed ✓" : "Allow"}
        </button>
        <button
          class="rule-btn clear"
          title="Remove custom rule and restore default"
          disabled={disabled || !rule}
          {...pending}
          onClick={clear}
        >
          Clear
        </button>
      </div>
      {!props.onMessage && message ? <div class="rule-message">{message}</div> : null}
    </div>
  );
}
