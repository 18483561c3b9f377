import { afterEach, describe, expect, it } from "vitest";
import type { ThreatAssessment } from "../src/bridge/types";
import { ThreatsPage } from "../src/pages/Threats";
import { countDraws } from "./drawCount";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => view?.unmount());

const assessment = (id: string, score: number, level: string, over: Partial<ThreatAssessment> = {}): ThreatAssessment => ({
  connectionId: id, timestamp: 1, processName: `${id}.exe`, executablePath: `C:\\${id}.exe`, remoteIp: "203.0.113.7",
  remotePort: 4444, protocol: "TCP", direction: "outbound", domain: null, country: "NL", score, level, why: `why ${id}`,
  factors: [{ code: "port", label: "Unusual port", weight: 25 }, { code: "known", label: "Seen before", weight: 0 }], ...over,
});
const SUMMARY = { total: 9, safe: 4, low: 2, medium: 1, high: 1, critical: 1, topScore: 91 };
const rowIds = (v: View) => [...v.root.querySelectorAll("tbody tr[data-id]")].map((r) => r.getAttribute("data-id"));

async function mount(handlers: Record<string, Handler>) {
  view = await mountView(<ThreatsPage />, {
    get_core_status: () => ({ platform: "windows" }),
    get_threat_summary: () => SUMMARY,
    get_app_firewall_rule: () => null,
    ...handlers,
  });
  return view;
}

describe("threats", () => {
  it("asks for elevated scores by default; a level filter asks for all and keeps its level", async () => {
    const all = [assessment("a", 91, "critical"), assessment("b", 25, "low"), assessment("c", 30, "low"), assessment("d", 5, "safe")];
    const v = await mount({
      list_threat_assessments: (a) => all.filter((x) => x.score >= (a.minScore as number)),
    });
    expect(v.calls("list_threat_assessments")).toEqual([{ minScore: 40, limit: 200 }]);
    expect(rowIds(v)).toEqual(["a"]);
    expect(v.root.querySelector("[data-card=Critical]")!.textContent).toBe("Critical1");

    await v.click(v.find(".filter-buttons button", "Low"));
    expect(v.calls("list_threat_assessments").at(-1)).toEqual({ minScore: 0, limit: 200 });
    expect(rowIds(v)).toEqual(["b", "c"]);
    await v.advance(12_000);
    expect(v.calls("list_threat_assessments")).toHaveLength(3);

    await v.click(v.find(".filter-buttons button", "Medium"));
    expect(v.text()).toContain("No connections match this filter.");
  });

  it("a row opens the full explanation; Block inside the row does not", async () => {
    const v = await mount({
      list_threat_assessments: () => [assessment("a", 72, "high", { domain: "bad.example" })],
      set_app_firewall_rule: (a) => [
        { id: "x", processName: "a.exe", inbound: a.inbound, outbound: a.outbound, updatedAt: 1 },
        { syncState: "synced", message: "applied" },
      ],
    });
    await v.click(v.find("tbody .rule-buttons button", "Block"));
    expect(v.root.querySelector("[data-testid=detail-panel]")).toBeNull();
    expect(v.calls("set_app_firewall_rule")[0]).toMatchObject({ processName: "a.exe", executablePath: "C:\\a.exe" });
    expect(v.root.querySelector("[data-testid=threats-message]")!.textContent).toBe("Blocked on Windows Firewall. applied");

    await v.click(v.root.querySelector("tr[data-id=a]"));
    const panel = v.root.querySelector("[data-testid=detail-panel]")!;
    expect(panel.querySelector(".detail-subtitle")!.textContent).toBe("HIGH · 72");
    const factors = [...panel.querySelectorAll(".factor")].map((f) => f.textContent);
    expect(factors).toEqual(["Unusual port+25", "Seen before—"]);
    expect(panel.textContent).toContain("Domainbad.example");
    // Opening the row cleared the row editor's message, so the footer shows its note.
    expect(panel.querySelector("footer")!.textContent).toContain("Block / Allow applies to this process");
  });

  it("a poll with the same assessments draws no row again; a changed one draws only its row", async () => {
    let list = [assessment("a", 72, "high"), assessment("b", 65, "high"), assessment("c", 61, "high")];
    const v = await mount({ list_threat_assessments: () => structuredClone(list) });
    // Each row's compact rule editor is drawn with its row.
    const draws = countDraws<{ compact?: boolean; processName: string }>("RuleEditor", (p) => (p.compact ? p.processName : null));
    try {
      await v.advance(12_000);
      expect(draws.drawn).toEqual([]);
      list = list.map((a) => (a.connectionId === "b" ? { ...a, score: 80, level: "critical" } : a));
      await v.advance(12_000);
      expect(draws.drawn).toEqual(["b.exe"]);
      expect(v.root.querySelector("tr[data-id=b]")!.textContent).toContain("80");
    } finally {
      draws.stop();
    }
  });

  it("a selected connection that closes drops out at the next load and its panel closes", async () => {
    let list = [assessment("a", 72, "high"), assessment("b", 65, "high")];
    const v = await mount({ list_threat_assessments: () => list });
    await v.click(v.root.querySelector("tr[data-id=b]"));
    expect(v.root.querySelector("[data-testid=detail-panel]")).not.toBeNull();
    list = [assessment("a", 72, "high")];
    await v.advance(12_000);
    expect(v.root.querySelector("[data-testid=detail-panel]")).toBeNull();
  });

  it.each([
    ["the list", { list_threat_assessments: () => Promise.reject("not built") }, "Failed to load threats: not built"],
    ["the summary", { list_threat_assessments: () => [assessment("a", 90, "critical")], get_threat_summary: () => Promise.reject(new Error("bridge down")) }, "bridge down"],
  ])("a failure of %s empties the table and hides the cards", async (_name, handlers, shown) => {
    const v = await mount(handlers as Record<string, Handler>);
    expect(v.root.querySelector("[data-testid=threat-cards]")).toBeNull();
    expect(rowIds(v)).toEqual([]);
    expect(v.root.querySelector("[data-testid=threats-error]")!.textContent).toBe(shown);
  });
});
