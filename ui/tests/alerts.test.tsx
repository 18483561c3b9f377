import { afterEach, describe, expect, it } from "vitest";
import type { SecurityAlert } from "../src/bridge/types";
import { AlertsPage } from "../src/pages/Alerts";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  window.history.replaceState(null, "", "#/");
});

const alert = (id: string, over: Partial<SecurityAlert> = {}): SecurityAlert => ({
  id, timestamp: 1_700_000_000_000, category: "connection", severity: "info", title: `Alert ${id}`, detail: "New connection",
  read: false, processName: null, remoteIp: null, remotePort: null, ...over,
});

/** A store of alerts behind the list and read commands, filtering as the native side does. */
function alertStore(initial: SecurityAlert[]) {
  let alerts = initial;
  const handlers: Record<string, Handler> = {
    list_security_alerts: (a) =>
      alerts.filter((x) => (!a.category || x.category === a.category) && (!a.unreadOnly || !x.read)),
    mark_security_alert_read: (a) => {
      alerts = alerts.map((x) => (x.id === a.id ? { ...x, read: true } : x));
      return null;
    },
    mark_all_security_alerts_read: () => {
      alerts = alerts.map((x) => ({ ...x, read: true }));
      return null;
    },
  };
  return { handlers, add: (a: SecurityAlert) => (alerts = [a, ...alerts]) };
}

const lineIds = (v: View) => [...v.root.querySelectorAll(".alert-line")].map((e) => e.getAttribute("data-id"));
const unread = (v: View) => v.root.querySelector("[data-testid=unread-count]")!.textContent;

async function mount(handlers: Record<string, Handler>, query = "") {
  view = await mountView(<AlertsPage query={new URLSearchParams(query)} />, { get_core_status: () => ({ platform: "windows" }), ...handlers });
  return view;
}

describe("alerts", () => {
  it("lists alerts with their target, filters by category and loads quietly on events and every 15 s", async () => {
    const store = alertStore([
      alert("a1", { processName: "tool.exe", remoteIp: "1.2.3.4", remotePort: null, severity: "critical" }),
      alert("a2", { category: "firewall", read: true, processName: "app.exe", remoteIp: "5.6.7.8", domain: "x.org", remotePort: 443 }),
    ]);
    const v = await mount(store.handlers);
    expect(v.calls("list_security_alerts")).toEqual([{ limit: 200, category: null, unreadOnly: false }]);
    expect(lineIds(v)).toEqual(["a1", "a2"]);
    expect(unread(v)).toBe("1 unread");
    const targets = [...v.root.querySelectorAll("[data-testid=alert-target]")].map((e) => e.textContent);
    expect(targets).toEqual(["tool.exe → 1.2.3.4:", "app.exe → x.org:443"]);

    await v.click(v.find(".segmented button", "Firewall"));
    expect(v.calls("list_security_alerts").at(-1)).toEqual({ limit: 200, category: "firewall", unreadOnly: false });
    expect(lineIds(v)).toEqual(["a2"]);

    store.add(alert("a3", { category: "firewall" }));
    await v.emit("security-alert", [alert("a3")]);
    expect(lineIds(v)).toEqual(["a3", "a2"]);
    expect(v.text()).not.toContain("Loading…");
    await v.advance(15_000);
    expect(v.calls("list_security_alerts")).toHaveLength(4);
  });

  it("opening an unread alert reads it; with Unread only it stays until the next load", async () => {
    const store = alertStore([alert("a1", { processName: "tool.exe", remoteIp: "1.2.3.4" }), alert("a2")]);
    const v = await mount({ ...store.handlers, get_app_firewall_rule: () => null });
    await v.click(v.root.querySelector("input[type=checkbox]"));
    expect(v.calls("list_security_alerts").at(-1)).toMatchObject({ unreadOnly: true });

    await v.click(v.root.querySelector(".alert-line[data-id=a1]"));
    expect(v.calls("mark_security_alert_read")).toEqual([{ id: "a1" }]);
    expect(lineIds(v)).toEqual(["a1", "a2"]);
    expect(v.root.querySelector(".alert-line[data-id=a1]")!.className).not.toContain("unread");
    const panel = v.root.querySelector("[data-testid=detail-panel]")!.textContent!;
    expect(panel).toContain("StatusRead");
    expect(panel).toContain("Destination1.2.3.4:—");
    expect(v.root.querySelector("[data-testid=rule-editor]")).not.toBeNull();

    await v.advance(15_000);
    expect(lineIds(v)).toEqual(["a2"]);
  });

  it("an alert without an application has no rule editor and no footer", async () => {
    const v = await mount(alertStore([alert("a1", { read: true })]).handlers);
    await v.click(v.root.querySelector(".alert-line[data-id=a1]"));
    expect(v.root.querySelector("[data-testid=rule-editor]")).toBeNull();
    expect(v.root.querySelector(".detail-footer")).toBeNull();
    expect(v.text()).not.toContain("Destination");
    expect(v.calls("mark_security_alert_read")).toEqual([]);
  });

  it("Mark all read sends the category and reloads quietly", async () => {
    const store = alertStore([alert("a1", { category: "ask" }), alert("a2", { category: "ask" })]);
    const v = await mount(store.handlers);
    await v.click(v.find(".segmented button", "Ask"));
    await v.click(v.find("button", "Mark all read"));
    expect(v.calls("mark_all_security_alerts_read")).toEqual([{ category: "ask" }]);
    expect(unread(v)).toBe("0 unread");
  });

  it("a failed full load shows the empty list and the message; a failed quiet load keeps the list", async () => {
    let fail = true;
    const store = alertStore([alert("a1")]);
    const v = await mount({
      list_security_alerts: (a) => (fail ? Promise.reject("store locked") : store.handlers.list_security_alerts(a)),
    });
    expect(v.text()).toContain("No alerts yet. New connections and firewall events appear here.");
    expect(v.root.querySelector("[data-testid=alerts-message]")!.textContent).toBe("Alerts unavailable: store locked — start the program with its native side: scripts/run");

    fail = false;
    await v.click(v.find("button", "Refresh"));
    expect(lineIds(v)).toEqual(["a1"]);
    expect(v.root.querySelector("[data-testid=alerts-message]")).toBeNull();

    fail = true;
    await v.emit("security-alert", []);
    expect(lineIds(v)).toEqual(["a1"]);
    expect(v.root.querySelector("[data-testid=alerts-message]")!.textContent).toBe("Alerts unavailable: store locked — start the program with its native side: scripts/run");
  });

  it("a toast's alert is opened and read once listed, and the parameter goes; an unknown one stays", async () => {
    window.history.replaceState(null, "", "#/alerts?focus=a2");
    let v = await mount(alertStore([alert("a1"), alert("a2")]).handlers, "focus=a2");
    expect(v.root.querySelector(".detail-title")!.textContent).toBe("Alert a2");
    expect(v.calls("mark_security_alert_read")).toEqual([{ id: "a2" }]);
    expect(unread(v)).toBe("1 unread");
    expect(window.location.hash).toBe("#/alerts");
    v.unmount();

    window.history.replaceState(null, "", "#/alerts?focus=old");
    v = await mount(alertStore([alert("a1")]).handlers, "focus=old");
    expect(v.root.querySelector("[data-testid=detail-panel]")).toBeNull();
    expect(window.location.hash).toBe("#/alerts?focus=old");
  });

  it("a rule change from the panel keeps its message through the reload", async () => {
    const store = alertStore([alert("a1", { read: true, processName: "tool.exe" })]);
    const v = await mount({
      ...store.handlers,
      get_app_firewall_rule: () => null,
      set_app_firewall_rule: (a) => [{ id: "proc:tool.exe", processName: "tool.exe", inbound: a.inbound, outbound: a.outbound, updatedAt: 1 }, { syncState: "synced", message: "done" }],
    });
    await v.click(v.root.querySelector(".alert-line[data-id=a1]"));
    await v.click(v.find(".rule-buttons button", "Block"));
    expect(v.calls("list_security_alerts")).toHaveLength(2);
    expect(v.root.querySelector("[data-testid=alerts-message]")!.textContent).toBe("Blocked on Windows Firewall. done");
  });
});
