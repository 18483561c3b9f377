import { afterEach, describe, expect, it, vi } from "vitest";
import { AboutPage } from "../src/pages/About";
import { SETTINGS_HINT, SettingsPage } from "../src/pages/Settings";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  vi.restoreAllMocks();
});

const status = { platform: "linux", appVersion: "0.1.2", databasePath: "/d/pelvorn.db", connectionCount: 4, historyCount: 90, liveCollector: true, trafficSampler: true };
function settingsStore(autostart: boolean) {
  let retention = { historyRetentionDays: 30, trafficRetentionDays: 7 };
  let auto = autostart;
  const handlers: Record<string, Handler> = {
    get_core_status: () => status,
    get_retention_settings: () => retention,
    set_retention_settings: (a) => (retention = {
      historyRetentionDays: Math.min(365, a.historyRetentionDays as number),
      trafficRetentionDays: Math.min(90, a.trafficRetentionDays as number),
    }),
    run_retention_cleanup: () => ({ historyDeleted: 0, trafficDeleted: 0, historyRemaining: 90, trafficRemaining: 12 }),
    get_autostart_enabled: () => auto,
    set_autostart_enabled: (a) => (auto = a.enabled as boolean),
    get_notifications_enabled: () => false,
    set_notifications_enabled: (a) => a.enabled,
    export_connection_history: (a) => ({ format: a.format, filename: "pelvorn-history-1700000000.csv", rowCount: 12, content: "id,x\n" }),
  };
  return handlers;
}
const success = (v: View) => v.root.querySelector("[data-testid=settings-success]")?.textContent;

describe("settings", () => {
  it.each([
    [false, "Desktop notifications enabled. Start with Linux was turned on so alerts continue after reboot.", 1],
    [true, "Desktop notifications enabled — new connections appear at the bottom-right.", 0],
  ])("turning notifications on with autostart %s", async (autostart, shown, autostartCalls) => {
    const v = (view = await mountView(<SettingsPage />, settingsStore(autostart)));
    await v.click(v.find("section", "Desktop notifications")!.querySelector("button"));
    expect(success(v)).toBe(shown);
    expect(v.calls("set_autostart_enabled")).toHaveLength(autostartCalls);
    expect(v.find("button", "Enabled — start with Linux")).toBeDefined();
  });

  // The system's name keeps its capital wherever a sentence names it.
  it.each([
    ["windows", "Enabled — start with Windows", "Pelvorn will start with Windows (tray + background monitoring)."],
    ["linux", "Enabled — start with Linux", "Pelvorn will start with Linux (tray + background monitoring)."],
  ])("start with the system on %s", async (platform, button, shown) => {
    const v = (view = await mountView(<SettingsPage />, { ...settingsStore(false), get_core_status: () => ({ ...status, platform }) }));
    const toggle = v.find("section", "Start with")!.querySelector("button")!;
    await v.click(toggle);
    expect(success(v)).toBe(shown);
    expect(toggle.textContent).toBe(button);
  });

  it("saves retention as typed and shows what the native side stored", async () => {
    const v = (view = await mountView(<SettingsPage />, settingsStore(true)));
    await v.type(v.root.querySelector("input[name=history]"), "400");
    await v.type(v.root.querySelector("input[name=traffic]"), "");
    await v.click(v.find("button", "Save retention"));
    expect(v.calls("set_retention_settings")).toEqual([{ historyRetentionDays: 400, trafficRetentionDays: 0 }]);
    expect(v.root.querySelector<HTMLInputElement>("input[name=history]")!.value).toBe("365");
    expect(success(v)).toBe("Retention saved and cleanup applied.");

    await v.click(v.find("button", "Run cleanup now"));
    expect(success(v)).toBe("Cleanup removed 0 history and 0 traffic rows. Remaining: 90 history, 12 traffic samples.");
  });

  it("exports CSV as a download named by the result", async () => {
    const created: Blob[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => (created.push(b), "blob:x"));
    URL.revokeObjectURL = vi.fn();
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    const v = (view = await mountView(<SettingsPage />, settingsStore(true)));
    await v.click(v.find("button", "Export CSV"));
    expect(v.calls("export_connection_history")).toEqual([{ format: "csv", sinceMs: null, limit: 10_000 }]);
    expect(clicked[0].download).toBe("pelvorn-history-1700000000.csv");
    expect(created[0].type).toBe("text/csv;charset=utf-8");
    expect(success(v)).toBe("Exported 12 history rows as CSV.");
  });

  it("without the native side every action is disabled and the hint shows", async () => {
    const v = (view = await mountView(<SettingsPage />, { ...settingsStore(true), get_core_status: () => Promise.reject("x") }));
    expect(v.root.querySelector("[data-testid=settings-warning]")!.textContent).toBe(SETTINGS_HINT);
    // Every action, that is: the answer's own Close button stays usable.
    const disabled = [...v.root.querySelectorAll<HTMLButtonElement>("button:not(.feedback-close)")].map((b) => b.disabled);
    expect(disabled.every(Boolean)).toBe(true);
    expect(v.text()).toContain("Loading storage info…");
  });
});

describe("about", () => {
  it.each([
    ["an available update", { updateAvailable: true, forceUpdate: false, checkOk: true, currentVersion: "0.1.2", latestVersion: "0.2.0", downloadUrl: "https://updates.pelvorn.app/x.exe", sha256: "ab12" }, "Update available: v0.2.0 (you have v0.1.2).", true],
    ["no update", { updateAvailable: false, forceUpdate: false, checkOk: true, currentVersion: "0.1.2" }, "You are up to date (v0.1.2).", false],
  ])("reports %s", async (_name, answer, shown, offers) => {
    const v = (view = await mountView(<AboutPage />, { get_app_version: () => "0.1.2", check_for_update: () => answer }));
    await v.click(v.find("button", "Check for updates"));
    expect(v.root.querySelector("[data-testid=about-message]")!.textContent).toBe(shown);
    expect(v.find("button", "Download & install") !== undefined).toBe(offers);
  });

  it("a failed check without a text, a failed version query, and a forced update handing over to the gate", async () => {
    const rechecks = vi.fn();
    window.addEventListener("pelvorn-recheck-update", rechecks);
    let answer: unknown = { updateAvailable: false, forceUpdate: false, checkOk: false, currentVersion: "0.1.2" };
    const v = (view = await mountView(<AboutPage />, {
      get_app_version: () => Promise.reject("x"),
      check_for_update: () => answer,
      set_update_gate_active: () => null,
    }));
    expect(v.root.querySelector("[data-testid=version]")!.textContent).toBe("v0.1.0");
    await v.click(v.find("button", "Check for updates"));
    expect(v.root.querySelector("[data-testid=about-error]")!.textContent).toBe("Could not reach the update server.");

    answer = { updateAvailable: true, forceUpdate: true, checkOk: true, currentVersion: "0.1.2", downloadUrl: "https://u/x.exe" };
    await v.click(v.find("button", "Check for updates"));
    expect(v.calls("set_update_gate_active")).toEqual([{ active: true }]);
    expect(rechecks).toHaveBeenCalledTimes(1);
    expect(v.root.querySelector("[data-testid=about-message]")!.textContent).toBe("A required update is available.");
    expect(v.find("button", "Download & install")).toBeUndefined();
    window.removeEventListener("pelvorn-recheck-update", rechecks);
  });
});
