import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppFirewallRule, FirewallSyncResult } from "../src/bridge/types";
import { DetailPanel } from "../src/components/DetailPanel";
import { RuleEditor, type RuleEditorProps } from "../src/components/RuleEditor";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => view?.unmount());

const rule = (action: "block" | "allow" | "ask", id = "path:c:\\apps\\tool.exe"): AppFirewallRule => ({
  id, processName: "tool.exe", executablePath: "C:\\apps\\tool.exe", inbound: action, outbound: action, updatedAt: 1,
});
const pending: FirewallSyncResult = { syncState: "pendingElevation", message: "Policy saved. Elevated helper required." };
const synced: FirewallSyncResult = { syncState: "synced", message: "2 rules applied." };

/** A store of one rule behind the three rule commands. */
function ruleStore(initial: AppFirewallRule | null, sync: FirewallSyncResult = pending) {
  let stored = initial;
  const handlers: Record<string, Handler> = {
    get_app_firewall_rule: () => stored,
    set_app_firewall_rule: (a) => {
      stored = { ...rule(a.inbound as "block"), executablePath: a.executablePath as string | null };
      return [stored, sync];
    },
    delete_app_firewall_rule: () => {
      stored = null;
      return sync;
    },
  };
  return { handlers, set: (r: AppFirewallRule | null) => (stored = r) };
}

async function mountEditor(handlers: Record<string, Handler>, props: Partial<RuleEditorProps> = {}) {
  view = await mountView(<RuleEditor processName="tool.exe" executablePath="C:\apps\tool.exe" {...props} />, { get_core_status: () => ({ platform: "windows" }), ...handlers });
  return view;
}
const button = (v: View, label: string) => v.find(".rule-buttons button", label) as HTMLButtonElement;
const status = (v: View) => v.root.querySelector("[data-testid=rule-status]")!.textContent;
const message = (v: View) => v.root.querySelector(".rule-message")?.textContent ?? "";

describe("rule editor", () => {
  it("a block that waits for elevation turns enforced when the background sync finishes", async () => {
    const store = ruleStore(null);
    const onChanged = vi.fn();
    const v = await mountEditor(store.handlers, { onChanged });
    expect(status(v)).toBe("Default (no custom rule)");

    await v.click(button(v, "Block"));
    expect(v.calls("set_app_firewall_rule")).toEqual([
      { processName: "tool.exe", executablePath: "C:\\apps\\tool.exe", inbound: "block", outbound: "block", elevateIfNeeded: true },
    ]);
    expect(status(v)).toBe("Waiting for Windows…");
    expect(button(v, "Waiting…")).toBeDefined();
    expect(message(v)).toBe(
      "Waiting for Windows permission prompt (UAC). Pelvorn saved the policy, but tool.exe is NOT blocked until Windows Firewall updates. Policy saved. Elevated helper required.",
    );
    expect(onChanged).toHaveBeenLastCalledWith(expect.objectContaining({ inbound: "block" }));

    await v.emit("firewall-sync-finished", synced);
    expect(status(v)).toBe("Blocked on Windows");
    expect(button(v, "Blocked ✓")).toBeDefined();
    expect(message(v)).toBe("Windows Firewall updated. 2 rules applied. Quit and reopen the app if traffic continues.");
    expect(v.calls("get_app_firewall_rule")).toHaveLength(2); // the rule is read again
    expect(onChanged).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["synced", synced, true, "Blocked on Windows", "Blocked on Windows Firewall. 2 rules applied."],
    ["synced but nothing applied", { syncState: "synced", message: "No rules applied" }, true, "Waiting for Windows…", "Waiting for Windows permission prompt"],
    ["synced with a failure in capitals", { syncState: "synced", message: "Rule write FAILED" }, false, "Blocked (not on Windows)", "Waiting for Windows permission prompt"],
    ["a dry run without elevation", { syncState: "dryRun", message: "Dry run" }, false, "Blocked (not on Windows)", "Waiting for Windows permission prompt"],
  ] as const)("a block whose sync is %s", async (_name, sync, elevate, shown, lead) => {
    const v = await mountEditor(ruleStore(null, sync as FirewallSyncResult).handlers, { elevateIfNeeded: elevate });
    await v.click(button(v, "Block"));
    expect(status(v)).toBe(shown);
    expect(message(v).startsWith(lead)).toBe(true);
  });

  it("a failed background sync turns an enforced rule to not on Windows", async () => {
    const v = await mountEditor(ruleStore(null, synced).handlers, { showAsk: true });
    await v.click(button(v, "Ask"));
    expect(status(v)).toBe("Ask to connect on Windows");
    expect(button(v, "Ask ✓")).toBeDefined();
    expect(message(v)).toBe("Rule saved. 2 rules applied.");
    await v.emit("firewall-sync-finished", { syncState: "pendingElevation" });
    expect(status(v)).toBe("Ask to connect (not on Windows)");
    expect(message(v)).toBe("Not on Windows Firewall yet. ");
  });

  it("Clear stays disabled until the rule has loaded, even with a known id, then clears by that id", async () => {
    let answer: (r: AppFirewallRule) => void = () => {};
    const v = await mountEditor(
      {
        get_app_firewall_rule: () => new Promise((r) => (answer = r)),
        delete_app_firewall_rule: () => ({ syncState: "dryRun", message: "" }),
      },
      { ruleId: "path:known" },
    );
    expect(button(v, "Clear").disabled).toBe(true);
    answer(rule("allow"));
    await v.flush();
    expect(button(v, "Clear").disabled).toBe(false);
    expect(button(v, "Allowed ✓")).toBeDefined();

    await v.click(button(v, "Clear"));
    expect(v.calls("delete_app_firewall_rule")).toEqual([
      { id: "path:known", processName: "tool.exe", executablePath: "C:\\apps\\tool.exe", elevateIfNeeded: true },
    ]);
    expect(message(v)).toBe("Cleared in Pelvorn (Windows Firewall may still need Sync). Back to default.");
    expect(status(v)).toBe("Default (no custom rule)");
    expect(button(v, "Clear").disabled).toBe(true);
  });

  it("sends no path for the placeholder and does nothing without a process name", async () => {
    const store = ruleStore(null);
    let v = await mountEditor(store.handlers, { executablePath: "—" });
    expect(v.calls("get_app_firewall_rule")).toEqual([{ processName: "tool.exe", executablePath: null }]);
    await v.click(button(v, "Allow"));
    expect(v.calls("set_app_firewall_rule")[0].executablePath).toBeNull();
    v.unmount();

    v = view = await mountView(<RuleEditor processName="  " />, store.handlers);
    await v.click(button(v, "Block"));
    expect(v.bridge.calls.filter((c) => c.command !== "get_core_status")).toEqual([]);
  });

  it.each([
    ["a command's error text", () => Promise.reject("set_app_firewall_rule: bad path"), "Firewall rule failed: set_app_firewall_rule: bad path"],
    ["a failure of the bridge", () => Promise.reject(new Error("bridge gone")), "bridge gone"],
  ])("shows %s by the error rule and keeps the rule", async (_name, fail, shown) => {
    const store = ruleStore(rule("allow"));
    const onMessage = vi.fn();
    const v = await mountEditor({ ...store.handlers, set_app_firewall_rule: fail }, { onMessage });
    await v.click(button(v, "Block"));
    expect(onMessage).toHaveBeenLastCalledWith(shown, "danger");
    expect(v.root.querySelector(".rule-message")).toBeNull(); // the page shows it
    expect(status(v)).toBe("Allowed");
    expect(button(v, "Block").disabled).toBe(false);
  });

  it("keeps one change at a time", async () => {
    let release: (v: unknown) => void = () => {};
    const v = await mountEditor({
      get_app_firewall_rule: () => null,
      set_app_firewall_rule: () => new Promise((r) => (release = r)),
    });
    await v.click(button(v, "Block"));
    expect(button(v, "Allow").getAttribute("aria-disabled")).toBe("true");
    await v.click(button(v, "Allow"));
    expect(v.calls("set_app_firewall_rule")).toHaveLength(1);
    release([rule("block"), synced]);
    await v.flush();
    expect(button(v, "Allow").getAttribute("aria-disabled")).toBe("false");
  });
});

describe("detail panel", () => {
  it("draws nothing while closed, and no footer border for an empty footer", async () => {
    const onClose = vi.fn();
    const v = (view = await mountView(
      <>
        <DetailPanel open={false} title="Hidden" onClose={onClose} />
        <DetailPanel open title="Shown" subtitle="sub" onClose={onClose} footer={null}>body</DetailPanel>
      </>,
      {},
    ));
    expect(v.text()).not.toContain("Hidden");
    expect(v.root.querySelector(".detail-footer")).toBeNull();
    await v.click(v.root.querySelector("[aria-label='Close detail panel']"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
