import { afterEach, describe, expect, it, vi } from "vitest";
import { FIREWALL_HINT, FirewallPage, lockdownConfirm, syncFeedback } from "../src/pages/Firewall";
import { platformTerms } from "../src/platform";
import { SignatureCard } from "../src/components/SignatureCard";
import { MainApp } from "../src/shell/App";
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

// Every text that names a part of the system names the one the program runs on.
describe("platform words on Linux", () => {
  const WINDOWS_WORDS = /Windows|UAC|services\.msc|Authenticode|WinVerifyTrust/;
  const linux = (over: Partial<typeof base> = {}) => {
    const handlers = firewall({ platform: "linux", ...over });
    return { ...handlers, get_core_status: () => ({ platform: "linux" }) };
  };

  it.each([
    ["without the service or the helper", {}],
    ["with a stopped service", { serviceInstalled: true, serviceState: "stopped" }],
    ["with the helper connected", { helperAvailable: true, serviceInstalled: true, serviceRunning: true, serviceState: "running" }],
  ] as const)("the Firewall page %s names Linux's parts", async (_name, over) => {
    const v = (view = await mountView(<FirewallPage />, linux(over)));
    expect(v.text()).not.toMatch(WINDOWS_WORDS);
    expect(v.find("button", "Sync to the Linux firewall")).toBeDefined();
  });

  it("the install box and the service line speak of a system service and pkexec", async () => {
    let v = (view = await mountView(<FirewallPage />, linux()));
    expect(v.text()).toContain("One pkexec prompt registers PelvornFirewallHelper as a system service.");
    expect(v.find("button", "Install system service")).toBeDefined();
    v.unmount();
    v = view = await mountView(<FirewallPage />, linux({ serviceInstalled: true, serviceState: "stopped" }));
    expect(v.root.querySelector("[data-testid=service-line]")!.textContent).toBe("System service installed (stopped). Uninstall service");
  });

  it("the firewall card reads not available where the firewall has no network profiles, however the status fills them", async () => {
    const unknown = { domainEnabled: null, privateEnabled: null, publicEnabled: null };
    const v = (view = await mountView(<FirewallPage />, linux({ windowsFirewall: unknown as never })));
    const card = v.root.querySelector("[data-card=windows]")!.textContent!.trim();
    expect(card).toBe("Linux firewallNot available on this platform");
    v.unmount();
    // Windows with profiles it can read keeps them.
    view = await mountView(<FirewallPage />, firewall({ windowsFirewall: { domainEnabled: true, privateEnabled: false, publicEnabled: null } as never }));
    expect(view.root.querySelector("[data-card=windows]")!.textContent!.trim()).toBe("Windows FirewallDomain: OnPrivate: OffPublic: Unknown");
  });

  it("the rule editor and the signature note of a panel name Linux", async () => {
    const rules = [{ id: "proc:app", processName: "app", inbound: "ask", outbound: "ask", updatedAt: 1 }];
    const v = (view = await mountView(
      <>
        <FirewallPage />
        <SignatureCard signature={{ path: "/usr/bin/app", status: "unknown" } as never} loading={false} />
      </>,
      {
        ...linux(),
        list_firewall_rules: () => rules,
        get_app_firewall_rule: () => rules[0],
        set_app_firewall_rule: () => [{ ...rules[0], inbound: "block", outbound: "block" }, { syncState: "pendingElevation", message: "stored" }],
      },
    ));
    await v.click(v.find(".fw-item button", "Block"));
    expect(v.root.querySelector("[data-testid=rule-status]")!.textContent).toBe("Waiting for Linux…");
    expect(answer(v, "warning")).toBe(
      "Waiting for the administrator prompt (pkexec). Pelvorn saved the policy, but app is NOT blocked until the Linux firewall updates. stored",
    );
    expect(v.text()).not.toMatch(WINDOWS_WORDS);
    expect(v.root.querySelector(".detail-note")!.textContent).toContain("Linux has no signature check");
  });
});

describe("the answer line", () => {
  const shell = {
    check_for_update: () => ({ currentVersion: "0.1.2", updateAvailable: false, forceUpdate: false, checkOk: true }),
    set_update_gate_active: () => null,
    get_security_alert_unread_count: () => 0,
    get_notifications_enabled: () => true,
  };
  const mountShell = async (handlers: Record<string, Handler>) => {
    window.history.replaceState(null, "", "#/firewall");
    return (view = await mountView(<MainApp />, { ...shell, ...handlers }));
  };

  it("answers Save policy outside the page's scroll box, in a sentence, with the engine's line behind Details, until closed", async () => {
    const engine = "wrote 4 rule name(s), verified 4/4, removed ~0, skipped 0";
    const handlers = firewall({ ruleCount: 4 });
    const v = await mountShell({
      ...handlers,
      set_firewall_settings: (a) => [{ mode: "allowAll", profile: a.profile }, { syncState: "synced", message: engine }],
    });
    const line = v.root.querySelector("[data-testid=answer-line]")!;
    expect(line.childElementCount).toBe(0); // the line is there before any answer
    await v.click(v.find("button", "Save policy"));
    const strip = v.root.querySelector<HTMLElement>("[data-testid=fw-success]")!;
    expect(line.contains(strip)).toBe(true);
    expect(v.root.querySelector(".page-area")!.contains(strip)).toBe(false);
    expect(strip.querySelector(".feedback-text")!.textContent).toBe("Policy synced: 4 rules.");
    expect(strip.textContent).not.toContain(engine);
    await v.click(v.find(".feedback-more", "Details"));
    expect(v.root.querySelector("[data-testid=fw-detail]")!.textContent).toBe(engine);
    await v.click(strip.querySelector("button[aria-label=Close]"));
    expect(v.root.querySelector("[data-testid=fw-success]")).toBeNull();
    expect(v.root.querySelector("[data-testid=answer-line]")).toBe(line);
  });

  it.each([
    [{ syncState: "synced", message: "wrote 1 rule name(s), verified 1/1" }, 1, "success", "Policy synced: 1 rule."],
    [{ syncState: "synced", message: "wrote 2 rule name(s), 1 FAILED" }, 2, "danger", "Sync to Windows Firewall failed for some rules; see Details."],
    [{ syncState: "pendingElevation", message: "Policy saved." }, 3, "warning", "Policy saved: 3 rules; waiting for Windows permission prompt (UAC)."],
    [{ syncState: "unsupported", message: "x" }, 0, "warning", "Policy saved: 0 rules; not enforced on Windows."],
  ] as const)("a sync result %o over %s rules reads as a %s sentence", (result, rules, tone, text) => {
    const f = syncFeedback(result, rules, platformTerms("windows"));
    expect([f.tone, f.text, f.detail]).toEqual([tone, text, result.message]);
  });
});
