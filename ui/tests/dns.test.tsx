import { afterEach, describe, expect, it } from "vitest";
import type { DnsActivity, ProcessDomains } from "../src/bridge/types";
import { DnsPage } from "../src/pages/Dns";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => view?.unmount());

const NOW = Date.parse("2026-03-01T12:00:00Z");
const row = (id: string, over: Partial<DnsActivity> = {}): DnsActivity => ({
  id, processName: "p", domain: `${id}.example.org.`, remoteIp: "198.51.100.4", firstSeen: 1, lastSeen: NOW - 30_000,
  hitCount: 3, country: "Germany", isActive: false, ...over,
});
const group = (processName: string, domains: DnsActivity[], totalHits = 1000): ProcessDomains => ({
  processName, executablePath: null, domains, totalHits,
});
const GROUPS = [
  group("browser.exe", [
    row("a", { isActive: true, country: "GERMANY" }),
    row("b", { domain: "198.51.100.4", lastSeen: NOW - 3 * 3_600_000, country: "Local" }),
    row("c", { domain: "2001:db8::1" }),
  ]),
  group("mail.exe", [row("d", { domain: "192.0.2.8" })], 5),
];
const names = (v: View) => [...v.root.querySelectorAll(".dns-right .dns-row")].map((r) => r.textContent);

async function mount(handlers: Record<string, Handler>) {
  view = await mountView(<DnsPage />, { list_dns_by_process: () => GROUPS, ...handlers });
  return view;
}

describe("dns", () => {
  it("counts every row, selects the first group and shows names, flags and ages", async () => {
    const v = await mount({});
    expect(v.calls("list_dns_by_process")).toEqual([{ query: null, limit: 200 }]);
    expect(v.root.querySelector("[data-figure='Total hits']")!.textContent).toBe(`Total hits${(1005).toLocaleString()}`);
    expect(v.root.querySelector("[data-figure='Active now']")!.textContent).toBe("Active now1");
    const [a, b, c] = names(v);
    expect(a).toContain("a.example.org");
    expect(a).not.toContain("a.example.org.");
    expect(a).toContain("🇩🇪 GERMANY");
    expect(a).toContain("just now");
    expect(b).toContain("— no PTR / hostname yet");
    expect(b).toContain("⌂ Local");
    expect(b).toContain("3h ago");
    expect(c).toContain("— no PTR / hostname yet");
    expect(v.root.querySelector("[data-testid=domain-count]")!.textContent).toBe("3 domains");
    expect(v.root.querySelector(".dns-right")!.textContent).toContain("Path unknown");

    await v.click(v.root.querySelector("[data-process='mail.exe']"));
    expect(v.root.querySelector("[data-testid=domain-count]")!.textContent).toBe("1 domain");
    expect(v.root.querySelector("[data-process='mail.exe'] .chevron")!.textContent).toBe("▾");
  });

  it("sends one search 220 ms after the last keystroke and restarts the 12 s poll", async () => {
    const v = await mount({});
    const input = v.root.querySelector("input.search")!;
    for (const text of ["m", "ma", "mai", "mail "]) {
      await v.type(input, text);
      await v.advance(100);
    }
    expect(v.calls("list_dns_by_process")).toHaveLength(1);
    await v.advance(120);
    expect(v.calls("list_dns_by_process")).toEqual([{ query: null, limit: 200 }, { query: "mail", limit: 200 }]);
    await v.advance(11_900);
    expect(v.calls("list_dns_by_process")).toHaveLength(2);
    await v.advance(100);
    expect(v.calls("list_dns_by_process")).toHaveLength(3);
  });

  it("Active keeps active rows only, while the figures count everything", async () => {
    const quiet = [group("idle.exe", [row("x")], 2)];
    const v = await mount({ list_dns_by_process: () => quiet });
    await v.click(v.find(".segmented button", "Active"));
    expect(v.root.querySelector(".dns-left")!.textContent).toContain("No DNS activity yet.");
    expect(v.root.querySelector("[data-figure=Domains]")!.textContent).toBe("Domains1");
    expect(v.text()).toContain("Select an application to inspect its DNS destinations.");
  });

  it("a failed load empties both panes and shows the error until the next load", async () => {
    let fail = true;
    const v = await mount({ list_dns_by_process: () => (fail ? Promise.reject("no") : GROUPS) });
    expect(v.root.querySelector("[data-testid=dns-error]")!.textContent).toBe("DNS data unavailable: no — start the program with its native side: scripts/run");
    expect(v.text()).toContain("No DNS activity yet.");
    fail = false;
    await v.advance(12_000);
    expect(v.root.querySelector("[data-testid=dns-error]")).toBeNull();
    expect(names(v)).toHaveLength(3);
  });
});
