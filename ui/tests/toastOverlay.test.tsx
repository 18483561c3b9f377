import { afterEach, describe, expect, it } from "vitest";
import type { PendingAsk, SecurityAlert } from "../src/bridge/types";
import { ToastOverlay } from "../src/overlay/ToastOverlay";
import { detailParts } from "../src/overlay/toastModel";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

// The page clock of mountView starts here.
const NOW = Date.parse("2026-03-01T12:00:00Z");

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
});

const alert = (id: string, over: Partial<SecurityAlert> = {}): SecurityAlert => ({
  id, timestamp: NOW - 1000, category: "connection", severity: "info", title: `Alert ${id}`,
  detail: `detail ${id}`, read: false, processName: null, remoteIp: null, remotePort: null, ...over,
});
const ask = (id: string, timestamp = NOW - 1000): PendingAsk => ({
  id, timestamp, processName: `app-${id}.exe`, executablePath: null, remoteIp: "192.0.2.9", remotePort: 443,
  protocol: "TCP", direction: "outbound",
});

function handlers(over: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    get_notifications_enabled: () => true,
    list_pending_firewall_asks: () => [],
    list_security_alerts: () => [],
    sync_notification_overlay: () => null,
    open_notification_detail: () => null,
    respond_firewall_ask: () => null,
    set_app_firewall_rule: () => [{}, {}],
    mark_security_alert_read: () => null,
    ...over,
  };
}

async function mount(over: Record<string, Handler> = {}, opaque = false) {
  view = await mountView(<ToastOverlay />, handlers(over), "notifications", opaque);
  return view;
}

const cards = (v: View) => [...v.root.querySelectorAll<HTMLElement>(".pelvorn-toast-card")];
const keys = (v: View) => cards(v).map((c) => c.dataset.key);
const shown = (v: View) =>
  cards(v).filter((c) => !c.classList.contains("pelvorn-toast-card--exit")).map((c) => c.dataset.key);
const leaving = (v: View) =>
  cards(v).filter((c) => c.classList.contains("pelvorn-toast-card--exit")).map((c) => c.dataset.key);
const card = (v: View, key: string) => cards(v).find((c) => c.dataset.key === key)!;
const syncs = (v: View) => v.calls("sync_notification_overlay").map((a) => [a.count, a.height]);
const hover = (v: View, key: string) => v.act(() => card(v, key).dispatchEvent(new MouseEvent("mouseenter")));
const leave = (v: View, key: string) => v.act(() => card(v, key).dispatchEvent(new MouseEvent("mouseleave")));
const button = (v: View, key: string, label: string) =>
  [...card(v, key).querySelectorAll("button")].find((b) => b.textContent === label || b.getAttribute("aria-label") === label);

describe("toast overlay start", () => {
  it("lists recent asks, then recent unread alerts, as one batch and sizes the overlay", async () => {
    const v = await mount({
      list_pending_firewall_asks: () => [ask("old", NOW - 600_001), ask("a1", NOW - 5000)],
      list_security_alerts: () => [alert("x-old", { timestamp: NOW - 1_800_001 }), alert("x1", { timestamp: NOW - 2000 })],
    });
    expect(v.calls("list_pending_firewall_asks")).toEqual([{ limit: 20 }]);
    expect(v.calls("list_security_alerts")).toEqual([{ limit: 4, category: null, unreadOnly: true }]);
    // The first load finished with no cards yet: the overlay is told to hide.
    expect(syncs(v)).toEqual([[0, null]]);
    await v.advance(180);
    // Oldest record at the bottom: the ask (5 s old) below the alert (2 s old).
    expect(keys(v)).toEqual(["ask:a1", "x1"]);
    expect(card(v, "ask:a1").style.translate).toBe("0 0px");
    expect(card(v, "x1").style.translate).toBe("0 -142px");
    expect(syncs(v)).toEqual([[0, null], [2, 570]]);
    expect(v.text()).toContain("Allow app-a1.exe?");
    expect(v.text()).toContain("app-a1.exe \u2192 192.0.2.9:443 (TCP)");
  });

  it("an ask's card, built here from its raw fields, shows a hostile name written out", async () => {
    const v = await mount({
      list_pending_firewall_asks: () => [{ ...ask("h1"), processName: "\u202eexe.tsohcvs\n", protocol: "TCP\u200b" }],
    });
    await v.advance(180);
    expect(card(v, "ask:h1").querySelector(".pelvorn-toast-title")?.textContent).toBe("Allow U+202Eexe.tsohcvs\\n?");
    expect(card(v, "ask:h1").querySelector(".pelvorn-toast-detail")?.textContent).toBe(
      "U+202Eexe.tsohcvs\\n \u2192 192.0.2.9:443 (TCPU+200B)",
    );
  });

  it("with notifications off lists nothing, ignores events and hides the overlay", async () => {
    const v = await mount({ get_notifications_enabled: () => false });
    expect(v.calls("list_pending_firewall_asks")).toEqual([]);
    expect(v.calls("list_security_alerts")).toEqual([]);
    await v.emit("security-alert", [alert("x1")]);
    await v.emit("firewall-ask-pending", [ask("a1")]);
    await v.advance(500);
    expect(cards(v)).toEqual([]);
    expect(syncs(v).length).toBeGreaterThan(0);
    expect(syncs(v).every(([count, height]) => count === 0 && height === null)).toBe(true);
  });

  it("a failed ask list skips the alerts; a failed setting read loads nothing but stays on", async () => {
    let v = await mount({ list_pending_firewall_asks: () => Promise.reject("down") });
    expect(v.calls("list_security_alerts")).toEqual([]);
    expect(syncs(v)).toEqual([[0, null]]);
    v.unmount();
    v = await mount({ get_notifications_enabled: () => Promise.reject("down") });
    expect(v.calls("list_pending_firewall_asks")).toEqual([]);
    await v.emit("security-alert", [alert("x1")]);
    await v.advance(180);
    expect(keys(v)).toEqual(["x1"]);
  });
});

describe("toast stack", () => {
  it("six asks at once keep the newest four; the oldest leaves animated, the next goes at once", async () => {
    const v = await mount();
    await v.emit("firewall-ask-pending", [1, 2, 3, 4, 5, 6].map((i) => ask(`a${i}`, NOW - 100 + i)));
    await v.advance(179);
    expect(cards(v)).toEqual([]);
    await v.advance(1);
    expect(shown(v)).toEqual(["ask:a3", "ask:a4", "ask:a5", "ask:a6"]);
    expect(leaving(v)).toEqual(["ask:a1"]);
    expect(syncs(v).at(-1)).toEqual([5, 570]);
    await v.advance(560);
    expect(keys(v)).toEqual(["ask:a3", "ask:a4", "ask:a5", "ask:a6"]);
    expect(syncs(v).at(-1)).toEqual([4, 570]);
  });

  it("an alert arriving again with the same id adds no second card", async () => {
    const v = await mount();
    await v.emit("security-alert", [alert("x1"), alert("x1")]);
    await v.advance(180);
    await v.emit("security-alert", [alert("x1")]);
    await v.advance(180);
    expect(keys(v)).toEqual(["x1"]);
  });

  it("cards that time out together leave one after another; the cross is at once", async () => {
    const v = await mount();
    await v.emit("security-alert", [alert("x1"), alert("x2"), alert("x3")]);
    await v.advance(180);
    await v.emit("security-alert", [alert("x4")]);
    await v.advance(180);
    await v.advance(16_000 - 180 - 1);
    expect(leaving(v)).toEqual([]);
    await v.advance(10);
    expect(leaving(v)).toEqual(["x1"]);
    await v.advance(560);
    expect(keys(v)).toEqual(["x2", "x3", "x4"]);
    expect(leaving(v)).toEqual(["x2"]);
    await v.click(button(v, "x4", "Dismiss"));
    expect(leaving(v)).toEqual(["x2", "x4"]);
    await v.advance(560);
    expect(keys(v)).toEqual(["x3"]);
    expect(leaving(v)).toEqual(["x3"]);
    await v.advance(560);
    expect(cards(v)).toEqual([]);
    expect(syncs(v).at(-1)).toEqual([0, null]);
  });

  it("a hovered card stays past its life and leaves 350 ms after the pointer goes", async () => {
    const v = await mount();
    await v.emit("security-alert", [alert("x1")]);
    await v.advance(180);
    await hover(v, "x1");
    expect(card(v, "x1").classList).toContain("pelvorn-toast-card--paused");
    await v.advance(20_000);
    expect(shown(v)).toEqual(["x1"]);
    await leave(v, "x1");
    await v.advance(349);
    expect(leaving(v)).toEqual([]);
    await v.advance(1);
    expect(leaving(v)).toEqual(["x1"]);
  });

  it("switching notifications off removes every card at once and hides the overlay", async () => {
    const v = await mount();
    await v.emit("security-alert", [alert("x1"), alert("x2")]);
    await v.advance(180);
    await v.emit("notifications-enabled-changed", false);
    expect(cards(v)).toEqual([]);
    expect(syncs(v).at(-1)).toEqual([0, null]);
    await v.emit("security-alert", [alert("x3")]);
    await v.advance(180);
    expect(cards(v)).toEqual([]);
    await v.emit("notifications-enabled-changed", true);
    await v.emit("security-alert", [alert("x3")]);
    await v.advance(180);
    expect(keys(v)).toEqual(["x3"]);
  });
});

describe("the overlay's size and its word after a raise", () => {
  it.each([
    ["see-through, room for four whatever the count", false, [[1, 570], [2, 570]], 570],
    ["drawn opaque, as high as its cards", true, [[1, 154], [2, 296]], 296],
  ] as const)("%s", async (_name, opaque, sizes, anchor) => {
    const v = await mount({}, opaque);
    await v.emit("security-alert", [alert("x1")]);
    await v.advance(180);
    await v.emit("security-alert", [alert("x2")]);
    await v.advance(180);
    expect(syncs(v).slice(1)).toEqual(sizes);
    expect(v.root.querySelector<HTMLElement>(".pelvorn-toast-anchor")!.style.height).toBe(`${anchor}px`);
  });

  it("an alert the native side raised the overlay for while the view is off hides it again at once", async () => {
    const v = await mount();
    await v.emit("notifications-enabled-changed", false);
    const before = syncs(v).length;
    await v.emit("security-alert", [alert("x1")]);
    expect(syncs(v).slice(before)).toEqual([[0, null]]);
    expect(cards(v)).toEqual([]);
  });

  it("after a raise for a card it shows already, the view says its size again", async () => {
    const v = await mount({}, true);
    await v.emit("security-alert", [alert("x1")]);
    await v.advance(180);
    const before = syncs(v).length;
    await v.emit("security-alert", [alert("x1")]);
    await v.advance(180);
    expect(syncs(v).slice(before)).toEqual([[1, 154]]);
  });
});

describe("toast actions", () => {
  it("Allow on a hovered connection alert writes an allow rule both ways, marks it read and removes it", async () => {
    const v = await mount();
    await v.emit("security-alert", [alert("x1", { processName: "tool.exe", executablePath: "C:\\t\\tool.exe" })]);
    await v.advance(180);
    expect(button(v, "x1", "Allow")).toBeUndefined();
    expect(v.text()).toContain("Hover for Allow / Block · Click for details");
    await hover(v, "x1");
    await v.click(button(v, "x1", "Allow"));
    expect(v.calls("set_app_firewall_rule")).toEqual([
      { processName: "tool.exe", executablePath: "C:\\t\\tool.exe", inbound: "allow", outbound: "allow", elevateIfNeeded: false },
    ]);
    expect(v.calls("mark_security_alert_read")).toEqual([{ id: "x1" }]);
    expect(v.calls("open_notification_detail")).toEqual([]);
    expect(leaving(v)).toEqual(["x1"]);
    await v.advance(560);
    expect(cards(v)).toEqual([]);
  });

  it("Block on an ask answers the ask; a security alert without program only marks read", async () => {
    const v = await mount();
    await v.emit("firewall-ask-pending", [ask("a1")]);
    await v.emit("security-alert", [alert("s1", { category: "security" })]);
    await v.advance(180);
    await v.click(button(v, "ask:a1", "Block"));
    expect(v.calls("respond_firewall_ask")).toEqual([{ id: "a1", allow: false, elevateIfNeeded: false }]);
    await hover(v, "s1");
    await v.click(button(v, "s1", "Allow"));
    expect(v.calls("set_app_firewall_rule")).toEqual([]);
    expect(v.calls("respond_firewall_ask")).toHaveLength(1);
    expect(v.calls("mark_security_alert_read")).toEqual([{ id: "s1" }]);
    expect(leaving(v)).toEqual(["ask:a1", "s1"]);
  });

  it("an ask alert answers its ask, and a failure leaves the card with its buttons enabled", async () => {
    let fail = true;
    const v = await mount({
      respond_firewall_ask: () => (fail ? Promise.reject("helper down") : null),
    });
    await v.emit("security-alert", [alert("ask:k1", { category: "ask", askId: "k1", processName: "tool.exe" })]);
    await v.advance(180);
    // Ask alerts offer their buttons without a hover.
    await v.click(button(v, "ask:k1", "Allow"));
    expect(v.calls("respond_firewall_ask")).toEqual([{ id: "k1", allow: true, elevateIfNeeded: false }]);
    expect(v.calls("mark_security_alert_read")).toEqual([]);
    expect(shown(v)).toEqual(["ask:k1"]);
    expect((button(v, "ask:k1", "Allow") as HTMLButtonElement).disabled).toBe(false);
    fail = false;
    await v.click(button(v, "ask:k1", "Allow"));
    expect(v.calls("mark_security_alert_read")).toEqual([{ id: "ask:k1" }]);
    expect(leaving(v)).toEqual(["ask:k1"]);
  });

  it("a firewall alert never offers Allow or Block but a click opens its detail", async () => {
    const v = await mount();
    await v.emit("security-alert", [
      alert("audit:3", { category: "firewall", processName: "tool.exe", connectionId: "c9", domain: "example.test" }),
    ]);
    await v.emit("firewall-ask-pending", [ask("a1")]);
    await v.advance(180);
    // Its hint says what the card does, and promises no buttons.
    expect(card(v, "audit:3").querySelector(".pelvorn-toast-hint")!.textContent).toBe("Click for details");
    await hover(v, "audit:3");
    expect(button(v, "audit:3", "Allow")).toBeUndefined();
    await v.click(card(v, "audit:3"));
    await v.click(card(v, "ask:a1"));
    expect(v.calls("open_notification_detail")).toEqual([
      { alertId: "audit:3", askId: null, connectionId: "c9", processName: "tool.exe", remoteIp: null, remotePort: null,
        domain: "example.test" },
      { alertId: null, askId: "a1", connectionId: null, processName: "app-a1.exe", remoteIp: "192.0.2.9", remotePort: 443,
        domain: null },
    ]);
    expect(shown(v)).toEqual(["audit:3", "ask:a1"]);
  });
});

describe("toast detail", () => {
  // The endpoint is cut off a detail at its last arrow, so a name holding one stays whole.
  it.each([
    ["svchost.exe → 1.1.1.1:53 (UDP)", { who: "svchost.exe", where: " → 1.1.1.1:53 (UDP)" }],
    ["a → b.exe → [2001:db8::1]:443 (TCP)", { who: "a → b.exe", where: " → [2001:db8::1]:443 (TCP)" }],
    ["Firewall policy synced", null],
    [" → 1.1.1.1:53 (UDP)", null],
  ])("%s", (detail, parts) => {
    expect(detailParts(detail)).toEqual(parts);
  });
});
