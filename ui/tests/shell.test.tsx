import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MainApp } from "../src/shell/App";
import { toggleNotifications } from "../src/shell/PageHeader";
import { detailTarget } from "../src/shell/NotificationDetailRouter";
import { installRefusal } from "../src/shell/updateInstall";
import { UPDATE_GIVE_UP_MS } from "../src/shell/UpdateGate";
import { mountView } from "./view";
import { installMockBridge, settle, type Handler, type MockBridge } from "./mockBridge";

let root: HTMLElement;
let bridge: MockBridge | undefined;

const noUpdate = { currentVersion: "0.1.2", updateAvailable: false, forceUpdate: false, checkOk: true };
const base: Record<string, Handler> = {
  check_for_update: () => noUpdate,
  set_update_gate_active: () => null,
  get_security_alert_unread_count: () => 0,
  get_notifications_enabled: () => true,
};

async function mount(handlers: Record<string, Handler>, hash = "#/") {
  window.history.replaceState(null, "", hash);
  bridge = installMockBridge("main", { ...base, ...handlers });
  await act(async () => {
    render(<MainApp />, root);
    await settle();
  });
  await act(settle);
}
const text = () => root.textContent ?? "";
const calls = (command: string) => bridge!.calls.filter((c) => c.command === command);

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  bridge?.uninstall();
});

describe("update gate", () => {
  it("shows the checking screen until the check answers, then the application", async () => {
    let answer: (v: unknown) => void = () => {};
    await mount({ check_for_update: () => new Promise((r) => (answer = r)) });
    expect(root.querySelector("[data-testid=update-checking]")).not.toBeNull();
    // Behind the checking screen the application is not shown (hidden, out of reach of the keyboard)...
    const gated = root.querySelector<HTMLElement>("[data-testid=gated-application]")!;
    expect(gated.hidden).toBe(true);
    expect(gated.hasAttribute("inert")).toBe(true);
    expect(gated.style.display).toBe("none");
    // ...but its page is already loading its data.
    expect(calls("get_core_status")).toHaveLength(1);
    await act(async () => {
      answer(noUpdate);
      await settle();
    });
    expect(root.querySelector("[data-testid=update-checking]")).toBeNull();
    expect(root.querySelector(".sidebar")).not.toBeNull();
    expect(root.querySelector<HTMLElement>("[data-testid=gated-application]")!.hidden).toBe(false);
    expect(calls("get_core_status")).toHaveLength(1); // the page shows what it loaded, not a second load
    expect(calls("set_update_gate_active").map((c) => c.args)).toEqual([{ active: false }]);
  });

  it("a failed check leaves the application usable and clears the gate flag", async () => {
    await mount({ check_for_update: () => Promise.reject("network down") });
    expect(root.querySelector(".sidebar")).not.toBeNull();
    expect(calls("set_update_gate_active").at(-1)!.args).toEqual({ active: false });
  });

  it.each([
    ["a newer version that is not forced", { ...noUpdate, updateAvailable: true, latestVersion: "0.2.0" }],
    ["a check that answers with its failure", { ...noUpdate, checkOk: false, error: "offline" }],
  ])("%s shows the application", async (_name, answer) => {
    await mount({ check_for_update: () => answer });
    expect(root.querySelector(".sidebar")).not.toBeNull();
    expect(text()).not.toContain("offline");
    expect(calls("set_update_gate_active").map((c) => c.args)).toEqual([{ active: false }]);
  });

  it("a forced update without a download address blocks the application and says why it cannot be installed", async () => {
    await mount({
      check_for_update: () => ({ ...noUpdate, forceUpdate: true, latestVersion: "0.2.0", notes: "Faster start" }),
    });
    expect(text()).toContain("Update required");
    expect(text()).toContain("v0.1.2");
    expect(text()).toContain("v0.2.0");
    expect(text()).toContain("Faster start");
    expect(root.querySelector(".sidebar")).toBeNull();
    expect(root.querySelector("button.primary")).toBeNull();
    expect(root.querySelector("[data-testid=update-refusal]")!.textContent).toBe(
      "This update cannot be installed: the update names no download",
    );
    expect(calls("set_update_gate_active").map((c) => c.args)).toEqual([{ active: true }]);
  });

  it("installs, follows progress and shows a failure", async () => {
    let fail: (e: unknown) => void = () => {};
    await mount({
      check_for_update: () => ({ ...noUpdate, forceUpdate: true, downloadUrl: "https://updates.pelvorn.app/s.exe", sha256: "ab12" }),
      start_app_update: () => new Promise((_, reject) => (fail = reject)),
    });
    const button = root.querySelector<HTMLButtonElement>("button.primary")!;
    await act(async () => {
      button.click();
      await settle();
    });
    expect(calls("start_app_update")[0].args).toEqual({ downloadUrl: "https://updates.pelvorn.app/s.exe", sha256: "ab12" });
    expect(text()).toContain("Updating…");

    const bar = () => root.querySelector<HTMLElement>("[data-testid=progress-bar]");
    await act(() => bridge!.emit("update-download-progress", { downloaded: 5, total: 1000, percent: 0.5 }));
    expect(bar()!.style.width).toBe("2%");
    expect(root.querySelector("[data-testid=progress-percent]")!.textContent).toBe("1%");
    await act(() => bridge!.emit("update-download-progress", { downloaded: 5, total: null, percent: null }));
    expect(bar()).toBeNull();

    await act(async () => {
      fail("checksum mismatch");
      await settle();
    });
    expect(root.querySelector("[data-testid=update-error]")!.textContent).toBe("Update failed: checksum mismatch");
    expect(root.querySelector<HTMLButtonElement>("button.primary")!.disabled).toBe(false);
  });

  it("lets the application through once the check's give-up has passed, and a late answer changes nothing", async () => {
    let answer: (v: unknown) => void = () => {};
    const v = await mountView(<MainApp />, { ...base, check_for_update: () => new Promise((r) => (answer = r)) });
    try {
      await v.advance(UPDATE_GIVE_UP_MS - 1);
      expect(v.root.querySelector("[data-testid=update-checking]")).not.toBeNull();
      await v.advance(1);
      expect(v.root.querySelector("[data-testid=update-checking]")).toBeNull();
      expect(v.root.querySelector(".sidebar")).not.toBeNull();
      expect(v.calls("set_update_gate_active")).toEqual([{ active: false }]);
      await v.act(() => answer({ ...noUpdate, updateAvailable: true, forceUpdate: true, latestVersion: "9.0.0" }));
      expect(v.root.querySelector("[data-testid=forced-update]")).toBeNull();
      expect(v.calls("set_update_gate_active")).toEqual([{ active: false }]);
    } finally {
      v.unmount();
    }
  });

  it("checks again on the recheck event", async () => {
    await mount({});
    await act(async () => {
      window.dispatchEvent(new Event("pelvorn-recheck-update"));
      await settle();
    });
    expect(calls("check_for_update")).toHaveLength(2);
    // The page comes back fresh: it loads again.
    expect(calls("get_core_status")).toHaveLength(2);
  });
});

describe("shell", () => {
  it("replaces an unknown path by the root at once, even while the update check runs", async () => {
    await mount({ check_for_update: () => new Promise(() => {}) }, "#/nowhere");
    expect(window.location.hash).toBe("#/");
  });

  it("replaces an unknown path in place, so a step back never returns to it", async () => {
    await mount({}, "#/traffic");
    const entries = window.history.length;
    await act(async () => {
      window.location.hash = "#/nowhere";
      await new Promise((r) => window.addEventListener("hashchange", r, { once: true }));
      await settle();
    });
    expect(window.location.hash).toBe("#/");
    expect(window.history.length).toBe(entries + 1);
    expect(root.querySelector(".page-title")!.textContent).toBe("Dashboard");
  });

  it("titles a path by its table entry, whatever the query", async () => {
    await mount({}, "#/alerts?focus=a1");
    expect(root.querySelector(".page-title")!.textContent).toBe("Alerts");
    expect(root.querySelector(".nav-item.active")!.textContent).toContain("Alerts");
  });

  it.each([
    [0, null],
    [7, "7"],
    [99, "99"],
    [100, "99+"],
  ])("an unread count of %s shows badge %s", async (count, badge) => {
    await mount({ get_security_alert_unread_count: () => count });
    expect(root.querySelector("[data-testid=unread-badge]")?.textContent ?? null).toBe(badge);
  });

  it("asks for the unread count again on a security alert", async () => {
    let n = 0;
    await mount({ get_security_alert_unread_count: () => n });
    n = 3;
    await act(async () => {
      bridge!.emit("security-alert", []);
      await settle();
    });
    expect(root.querySelector("[data-testid=unread-badge]")!.textContent).toBe("3");
  });

  it("opens what a clicked toast points at", async () => {
    await mount({});
    await act(async () => {
      bridge!.emit("open-notification-detail", { alertId: "a 1", connectionId: "c1" });
      await settle();
    });
    expect(window.location.hash).toBe("#/alerts?focus=a%201");
  });

  it.each([
    ["#/settings", "#/"],
    ["#/widgets", "#/dns"],
    ["#/firewall", "#/settings"],
  ])("a page opened after %s was scrolled opens at its top (%s)", async (from, to) => {
    await mount({}, from);
    const area = root.querySelector<HTMLElement>(".page-area")!;
    area.scrollTop = 652;
    await act(async () => {
      window.location.hash = to;
      await new Promise((r) => window.addEventListener("hashchange", r, { once: true }));
      await settle();
    });
    expect(root.querySelector<HTMLElement>(".page-area")!.scrollTop).toBe(0);
  });

  it("names the platform's firewall in the Firewall subtitle, and only the pages that answer actions have an answer line", async () => {
    await mount({ get_core_status: () => ({ platform: "linux" }) }, "#/firewall");
    expect(root.querySelector(".page-subtitle")!.textContent).toBe("Policy, Linux firewall status, audit");
    expect(root.querySelector("[data-testid=answer-line]")).not.toBeNull();
    render(null, root);
    await mount({ get_core_status: () => ({ platform: "windows" }) }, "#/firewall");
    expect(root.querySelector(".page-subtitle")!.textContent).toBe("Policy, Windows FW status, audit");
    render(null, root);
    await mount({}, "#/traffic");
    expect(root.querySelector("[data-testid=answer-line]")).toBeNull();
  });

  it.each([
    [{ alertId: "x/y", connectionId: "c" }, "/alerts?focus=x%2Fy"],
    [{ alertId: "", connectionId: "c&1" }, "/connections?focus=c%261"],
    [{ alertId: null, connectionId: null }, "/alerts"],
    [{}, "/alerts"],
  ])("detail %o leads to %s", (d, to) => expect(detailTarget(d)).toBe(to));
});

describe("notifications toggle", () => {
  it.each([
    ["turning on while autostart is off turns autostart on", false, true],
    ["turning off leaves autostart alone", true, false],
  ])("%s", async (_name, shown, wantsAutostart) => {
    bridge = installMockBridge("main", {
      set_notifications_enabled: (a) => a.enabled,
      get_autostart_enabled: () => false,
      set_autostart_enabled: (a) => a.enabled,
    });
    expect(await toggleNotifications(shown)).toBe(!shown);
    expect(calls("set_autostart_enabled").length > 0).toBe(wantsAutostart);
  });

  it("keeps one tooltip whatever the state, so a tooltip left on screen after a click never says the old one", async () => {
    let on = true;
    await mount({ get_notifications_enabled: () => on, set_notifications_enabled: (a) => (on = a.enabled as boolean), get_autostart_enabled: () => true });
    const toggle = root.querySelector<HTMLButtonElement>(".notify-toggle")!;
    const before = toggle.title;
    await act(async () => {
      toggle.click();
      await settle();
    });
    await act(settle);
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    expect(toggle.textContent).toBe("Alerts Off");
    expect(toggle.title).toBe(before);
  });

  it("keeps the value when the change fails", async () => {
    bridge = installMockBridge("main", { set_notifications_enabled: () => Promise.reject("denied") });
    expect(await toggleNotifications(true)).toBe(true);
  });
});

describe("whether an update can be installed", () => {
  const update = { ...noUpdate, updateAvailable: true, sha256: "ab12" };
  it.each([
    ["https://updates.pelvorn.app/Pelvorn-0.2.0.EXE?x=1", "ab12", null],
    ["https://www.updates.pelvorn.app/p.exe", "ab12", null],
    ["https://updates.pelvorn.app/p.exe", "  ", "the update names no sha256 to verify the installer with"],
    ["https://updates.pelvorn.app/p.exe", null, "the update names no sha256 to verify the installer with"],
    ["https://mirror.example.com/p.exe", "ab12", "download host not allowed: mirror.example.com"],
    ["https://evil-updates.pelvorn.app.example/p.exe", "ab12", "download host not allowed: evil-updates.pelvorn.app.example"],
    ["http://updates.pelvorn.app/p.exe", "ab12", "download must be https"],
    ["https://updates.pelvorn.app/download?f=p.exe", "ab12", "download must be an .exe installer"],
    ["not a url", "ab12", "the download address cannot be read"],
    [null, "ab12", "the update names no download"],
  ])("%s with sha256 %s", (downloadUrl, sha256, refusal) => {
    expect(installRefusal({ ...update, downloadUrl, sha256 }, "updates.pelvorn.app")).toBe(refusal);
  });
});
