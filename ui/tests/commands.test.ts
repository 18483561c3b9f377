import { afterEach, describe, expect, it } from "vitest";
import * as c from "../src/bridge/commands";
import { errorText } from "../src/bridge/errors";
import { installMockBridge, type MockBridge } from "./mockBridge";

let bridge: MockBridge;
afterEach(() => bridge.uninstall());

describe("command wrappers", () => {
  it.each([
    ["list_connections", () => c.listConnections(), { limit: 500 }],
    ["search_connection_history", () => c.searchConnectionHistory({ query: "x" }),
      { query: "x", direction: null, protocol: null, activeOnly: false, sinceMs: null, limit: 500 }],
    ["export_connection_history", () => c.exportConnectionHistory("csv"), { format: "csv", sinceMs: null, limit: 10_000 }],
    ["list_dns_activity", () => c.listDnsActivity(), { query: null, processName: null }],
    ["list_dns_activity", () => c.listDnsActivity({ activeOnly: false, limit: 5 }),
      { query: null, processName: null, activeOnly: false, limit: 5 }],
    ["list_threat_assessments", () => c.listThreatAssessments(), { minScore: 0 }],
    ["mark_all_security_alerts_read", () => c.markAllSecurityAlertsRead(), { category: null }],
    ["set_firewall_settings", () => c.setFirewallSettings("clickToBlock", "public"),
      { mode: "click_to_block", profile: "public" }],
    ["delete_app_firewall_rule", () => c.deleteAppFirewallRule({ processName: "a.exe" }),
      { id: null, processName: "a.exe", executablePath: null, elevateIfNeeded: true }],
    ["list_traffic_samples", () => c.listTrafficSamples("24h", 100_000_000), { sinceMs: 13_600_000, maxPoints: 144 }],
  ])("%s sends its defaults", async (command, call, args) => {
    bridge = installMockBridge("main", { [command]: () => [{}, {}] });
    await call();
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it("hands pairs on by name", async () => {
    bridge = installMockBridge("main", { set_app_firewall_rule: () => [{ id: "r" }, { syncState: "synced" }] });
    const out = await c.setAppFirewallRule({ processName: "a", inbound: "allow", outbound: "block" });
    expect(out).toEqual({ rule: { id: "r" }, sync: { syncState: "synced" } });
  });

  it("answers an empty signature peek without calling", async () => {
    bridge = installMockBridge("main", {});
    expect(await c.peekFileSignatures([])).toEqual([]);
    expect(bridge.calls).toEqual([]);
  });

  it("outside the shell every call fails with an Error whose message is shown", async () => {
    bridge = { calls: [], emit: () => {}, uninstall: () => {} };
    const e = await c.getCoreStatus().catch((x: unknown) => x);
    expect(e).toBeInstanceOf(Error);
    expect(errorText(e, "fallback")).toBe("not running inside the Pelvorn shell");
    expect(errorText("Command failed", "fallback")).toBe("fallback: Command failed");
    expect(errorText("", "fallback")).toBe("fallback");
  });
});
