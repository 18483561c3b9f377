import { afterEach, describe, expect, it, vi } from "vitest";
import { FIREWALL_HINT, FirewallPage, lockdownConfirm, syncFeedback } from "../src/pages/Firewall";
import { platformTerms } from "../src/platform";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  vi.restoreAllMocks();
});

const base = {
  platform: "windows", mode: "allowAll", profile: "home", syncState: "dryRun", isElevated: false, enforcementReady: false,
  windowsFirewall: null, ruleCount: 0, lastSyncAt: null, lastSyncMessage: null, helperAvailable: false,
  serviceInstalled: false, serviceRunning: false, serviceState: null as string | null,
};
function firewall(over: Partial<typeof base> = {}) {
  let status = { ...base, ...over };
  const handlers: Record<string, Handler> = {
    get_core_status: () => ({ platform: status.platform }),
    get_firewall_status: () => status,
    list_firewall_rules: () => [],
    list_firewall_audit: () => [],
    set_firewall_settings: (a) => {
      const mode = { allow_all: "allowAll", lockdown: "lockdown" }[a.mode as string] ?? String(a.mode);
      status = { ...status, mode, profile: a.profile as string };
      return [{ mode, profile: a.profile }, { syncState: "pendingElevation", message: "Policy saved." }];
    },
    exit_lockdown: () => {
      status = { ...status, mode: "allowAll" };
      return { syncState: "dryRun", message: "Back to allow all." };
    },
  };
  return handlers;
}
const answer = (v: View, tone: string) => v.root.querySelector(`[data-testid=fw-${tone}] .feedback-text`)!.textContent;
const radio = (v: View, value: string) => v.root.querySelector<HTMLInputElement>(`input[value=${value}]`)!;

describe("firewall page", () => {
  it("asks before saving lockdown; cancelling sends nothing and keeps the choice", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const v = (view = await mountView(<FirewallPage />, firewall()));
    await v.act(() => radio(v, "lockdown").click());
    await v.click(v.find("button", "Save policy"));
    expect(confirm).toHaveBeenCalledWith(lockdownConfirm(platformTerms("windows")));
    expect(v.calls("set_firewall_settings")).toEqual([]);
    expect(radio(v, "lockdown").checked).toBe(true);

    confirm.mockReturnValue(true);
    await v.click(v.find("button", "Save policy"));
    expect(v.calls("set_firewall_settings")).toEqual([{ mode: "lockdown", profile: "home" }]);
    // Stored while Windows waits for elevation: a warning, never the success tone.
    expect(answer(v, "warning")).toBe("Policy saved: 0 rules; waiting for Windows permission prompt (UAC).");
    expect(v.root.querySelector("[data-testid=fw-success]")).toBeNull();
    expect(v.root.querySelector("[data-testid=lockdown-box]")).not.toBeNull();

    await v.click(v.find("button", "Exit lockdown (Allow all)"));
    expect(answer(v, "warning")).toBe("Lockdown disabled. Policy saved: 0 rules; not on Windows Firewall yet.");
    expect(v.root.querySelector("[data-testid=lockdown-box]")).toBeNull();
    expect(radio(v, "allowAll").checked).toBe(true);
  });

  it("an installed but stopped service shows its state and the services hint; no Windows Firewall reads not available", async () => {
    const v = (view = await mountView(<FirewallPage />, firewall({ serviceInstalled: true, serviceState: "stopped" })));
    expect(v.root.querySelector("[data-testid=service-line]")!.textContent).toBe(
      "Windows Service installed (stopped). Start the service from services.msc if needed. Uninstall service",
    );
    expect(v.root.querySelector("[data-card=windows]")!.textContent).toContain("Not available on this platform");
    expect(v.text()).not.toContain("Administrator required for OS sync");
    expect(v.text()).not.toContain("Install firewall service (recommended)");
  });

  it("a failed reload disables save and sync and shows the hint; a failed action shows its fallback", async () => {
    let v = (view = await mountView(<FirewallPage />, { ...firewall(), get_firewall_status: () => Promise.reject("no") }));
    expect(answer(v, "warning")).toBe(FIREWALL_HINT);
    expect((v.find("button", "Save policy") as HTMLButtonElement).disabled).toBe(true);
    expect((v.find("button", "Sync to Windows Firewall") as HTMLButtonElement).disabled).toBe(true);
    v.unmount();

    v = view = await mountView(<FirewallPage />, { ...firewall(), ensure_firewall_helper: () => Promise.reject("command ensure_firewall_helper is not built yet") });
    await v.click(v.find("button", "Start elevated helper"));
    expect(answer(v, "error")).toBe("Failed to start elevated helper: command ensure_firewall_helper is not built yet");
  });

  it.each([
    ["an enforced sync", { syncState: "synced", message: "3 rules applied." }, "success"],
    ["a sync with failed rules", { syncState: "synced", message: "2 rules failed." }, "danger"],
    ["a policy waiting for elevation", { syncState: "pendingElevation", message: "Stored." }, "warning"],
    ["a dry run", { syncState: "dryRun", message: "Stored." }, "warning"],
    ["an unsupported platform", { syncState: "unsupported", message: "Stored." }, "warning"],
  ] as const)("the answer to %s has the %s tone", (_name, result, tone) => {
    expect(syncFeedback(result, 3, platformTerms("windows")).tone).toBe(tone);
  });

  it("a failed Allow in the rules list shows in the danger tone, never as success", async () => {
    const rules = [{ id: "proc:app.exe", processName: "app.exe", inbound: "block", outbound: "block", updatedAt: 1 }];
    const v = (view = await mountView(<FirewallPage />, {
      ...firewall(),
      list_firewall_rules: () => rules,
      get_app_firewall_rule: () => rules[0],
      set_app_firewall_rule: () => Promise.reject("the store is read-only"),
    }));
    await v.click(v.find(".fw-item button", "Allow"));
    expect(answer(v, "error")).toBe("Firewall rule failed: the store is read-only");
    expect(v.root.querySelector("[data-testid=fw-success]")).toBeNull();
  });

  it("every rule editor of the list reloads the page on a finished background sync", async () => {
    const rules = Array.from({ length: 3 }, (_, i) => ({ id: `proc:app${i}.exe`, processName: `app${i}.exe`, inbound: "block", outbound: "block", updatedAt: 1 }));
    const v = (view = await mountView(<FirewallPage />, {
      ...firewall(),
      list_firewall_rules: () => rules,
      get_app_firewall_rule: (a) => rules.find((r) => r.processName === a.processName) ?? null,
    }));
    expect(v.calls("get_firewall_status")).toHaveLength(1);
    await v.emit("firewall-sync-finished", { syncState: "synced", message: "3 rules." });
    expect(v.calls("get_firewall_status")).toHaveLength(4);
    expect(answer(v, "success")).toContain("Windows Firewall updated. 3 rules.");
  });
});
