import { afterEach, describe, expect, it } from "vitest";
import type { AppSummary } from "../src/bridge/types";
import { ApplicationsPage, shareText } from "../src/pages/Applications";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => view?.unmount());

const app = (id: string, over: Partial<AppSummary> = {}): AppSummary => ({
  id, processName: `${id}.exe`, pid: 100, executablePath: `C:\\Apps\\${id}.exe`, connections: 2, topHost: `${id}.example.net`,
  country: "US", threatScore: 10, downloadBytes: 0, uploadBytes: 0, firstSeen: 1, inboundAction: null, outboundAction: null, ...over,
});
const sig = (path: string, status: string, publisher: string | null = null) => ({ path, status, publisher, subject: publisher });

const rowIds = (v: View) => [...v.root.querySelectorAll("tbody tr[data-id]")].map((r) => r.getAttribute("data-id"));
const cell = (v: View, id: string, testid: string) =>
  v.root.querySelector(`tbody tr[data-id="${id}"] [data-testid=${testid}]`)!.textContent;

async function mount(handlers: Record<string, Handler>) {
  view = await mountView(<ApplicationsPage />, { get_core_status: () => ({ platform: "windows" }), ...handlers });
  return view;
}

describe("applications", () => {
  it("joins each application with its signature, looked up once per distinct path", async () => {
    const v = await mount({
      list_applications: () => [
        app("big", { downloadBytes: 996, executablePath: "C:\\Apps\\Big.exe" }),
        app("tiny", { uploadBytes: 4, inboundAction: "block", outboundAction: "allow" }),
        app("twin", { executablePath: "C:\\Apps\\Big.exe" }),
        app("nopath", { executablePath: null }),
      ],
      peek_file_signatures: () => [sig("c:\\apps\\big.exe", "valid", " Big Corp "), sig("C:\\Apps\\tiny.exe", "pending")],
    });
    expect(v.calls("list_applications")).toEqual([{ limit: 200 }]);
    expect(v.calls("peek_file_signatures")).toEqual([{ paths: ["C:\\Apps\\Big.exe", "C:\\Apps\\tiny.exe"] }]);
    expect(cell(v, "big", "publisher")).toBe("Big Corp");
    expect(cell(v, "twin", "publisher")).toBe("Big Corp");
    expect(cell(v, "tiny", "publisher")).toBe("Checking…");
    expect(cell(v, "nopath", "publisher")).toBe("Unknown");
    expect(v.root.querySelector("tr[data-id=tiny]")!.textContent).toContain("Blocked");
    expect(v.root.querySelector("[data-figure='Apps seen']")!.textContent).toContain("1 blocked · 0 ask");
    // 4 bytes of 1000 is 0.4 %: "<1" in the share list, 0 in the table.
    const tinyShare = v.root.querySelector("[data-testid=traffic-share] [data-id=tiny] [data-testid=share-pct]")!;
    expect(tinyShare.textContent).toBe("<1%");
    expect(cell(v, "tiny", "usage-pct")).toBe("0%");
    expect(v.root.querySelector("[data-testid=row-count]")!.textContent).toBe("4 apps · Block may ask for UAC once");
  });

  it.each([
    [0, "0"], [0.4, "<1"], [0.99, "<1"], [1, "1"], [49.5, "50"],
  ])("a share of %s reads %s", (share, text) => expect(shareText(share)).toBe(text));

  it("with no traffic at all explains the share box and leaves every bar empty", async () => {
    const v = await mount({ list_applications: () => [app("a"), app("b")], peek_file_signatures: () => [] });
    expect(v.root.querySelector("[data-testid=traffic-share]")!.textContent).toContain("Waiting for network activity…");
    expect(v.text()).toContain("Share fills as Pelvorn samples live bandwidth");
    const widths = [...v.root.querySelectorAll<HTMLElement>("tbody [data-testid=usage-fill]")].map((e) => e.style.width);
    expect(widths).toEqual(["0%", "0%"]);
  });

  it("searches process, publisher and top host, but the figures count every row", async () => {
    const v = await mount({
      list_applications: () => [app("alpha"), app("beta", { topHost: "cdn.zeta.io" }), app("gamma")],
      peek_file_signatures: () => [sig("C:\\Apps\\gamma.exe", "valid", "Zeta Software")],
    });
    await v.type(v.root.querySelector("input.search"), "ZETA");
    expect(rowIds(v)).toEqual(["beta", "gamma"]);
    expect(v.root.querySelector("[data-figure='Apps seen']")!.textContent).toContain("3");
    await v.type(v.root.querySelector("input.search"), "nothing-like-it");
    expect(v.text()).toContain("No applications match.");
  });

  it("a pending signature in the table gets a fresh check in the panel", async () => {
    const v = await mount({
      list_applications: () => [app("tool", { downloadBytes: 10 })],
      peek_file_signatures: () => [sig("C:\\Apps\\tool.exe", "pending")],
      get_file_signature: () => sig("C:\\Apps\\tool.exe", "valid", "Tool Makers"),
      get_app_firewall_rule: () => null,
    });
    await v.click(v.root.querySelector("tr[data-id=tool]"));
    expect(v.calls("get_file_signature")).toEqual([{ path: "C:\\Apps\\tool.exe" }]);
    const panel = v.root.querySelector("[data-testid=detail-panel]")!.textContent!;
    expect(panel).toContain("Tool Makers");
    expect(panel).toContain("Signature: VALID. See Threat Center for Why? factors.");
    expect(panel).toContain("100.0%");
  });

  it("an application without a path gets no signature check and its rule names no path", async () => {
    const v = await mount({
      list_applications: () => [app("bare", { executablePath: null })],
      peek_file_signatures: () => [],
      get_app_firewall_rule: () => null,
      set_app_firewall_rule: (a) => [{ id: "proc:bare.exe", processName: "bare.exe", inbound: a.inbound, outbound: a.outbound, updatedAt: 1 }, { syncState: "synced", message: "ok" }],
    });
    expect(v.calls("peek_file_signatures")).toEqual([]); // no call for no paths
    await v.click(v.root.querySelector("tr[data-id=bare]"));
    expect(v.text()).toContain("Path—");
    expect(v.calls("get_file_signature")).toEqual([]);
    await v.click(v.find(".rule-buttons button", "Ask"));
    expect(v.calls("set_app_firewall_rule")[0]).toMatchObject({ processName: "bare.exe", executablePath: null, inbound: "ask" });
    // The change reloads the list at once.
    expect(v.calls("list_applications")).toHaveLength(2);
    expect(v.root.querySelector("[data-testid=detail-panel] footer")!.textContent).toContain("Rule saved. ok");
  });

  it("a failed list shows the mock rows with the rule editor disabled, and polls every 12 s", async () => {
    const v = await mount({ list_applications: () => Promise.reject("down") });
    expect(v.root.querySelector("[data-testid=source-badge]")!.textContent).toBe("mock");
    expect(rowIds(v)).toHaveLength(6);
    expect(cell(v, "unknown", "publisher")).toBe("UNKNOWN");
    expect(v.root.querySelector("[data-figure='Apps seen']")!.textContent).toContain("0 blocked · 1 ask");
    await v.click(v.root.querySelector("tr[data-id=unknown]"));
    expect((v.find(".rule-buttons button", "Block") as HTMLButtonElement).disabled).toBe(true);
    expect(v.calls("get_file_signature")).toEqual([]);
    await v.advance(12_000);
    expect(v.calls("list_applications")).toHaveLength(2);
  });
});
