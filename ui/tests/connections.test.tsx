import { afterEach, describe, expect, it } from "vitest";
import type { ConnectionRecord } from "../src/bridge/types";
import { ConnectionsPage, filterLive, MOCK_FALLBACK, OVERSCAN_ROWS, SEARCH_DEBOUNCE_MS } from "../src/pages/Connections";
import { countDraws } from "./drawCount";
import type { Handler } from "./mockBridge";
import { mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  window.history.replaceState(null, "", "#/");
});

const rec = (id: string, over: Partial<ConnectionRecord> = {}): ConnectionRecord => ({
  id, timestamp: Date.parse("2026-03-01T11:59:00Z"), pid: 42, processName: "browser.exe", executablePath: "C:\\b\\browser.exe",
  localIp: "10.0.0.2", localPort: 50000, remoteIp: "93.184.216.34", remotePort: 443, protocol: "TCP",
  direction: "outbound", bytesSent: 10, bytesReceived: 2048, domain: "example.com", country: "US", threatScore: 5, ...over,
});
const ROWS = [
  rec("a"),
  rec("b", { processName: "dns.exe", remoteIp: "1.1.1.1", remotePort: 53, protocol: "UDP", domain: null }),
  rec("c", { remotePort: 8443, remoteIp: "10.4.43.1", domain: null, direction: "inbound", threatScore: 72 }),
  rec("d", { remotePort: 80, remoteIp: "5.6.7.8", domain: "cdn443.net" }),
];
const rowIds = (v: View) => [...v.root.querySelectorAll("tbody tr[data-id]")].map((r) => r.getAttribute("data-id"));
const badge = (v: View) => v.root.querySelector("[data-testid=source-badge]")!.textContent;

async function mount(handlers: Record<string, Handler>, query = "") {
  view = await mountView(<ConnectionsPage query={new URLSearchParams(query)} />, {
    refresh_connections: () => ROWS,
    list_connections: () => ROWS,
    ...handlers,
  });
  return view;
}

describe("connections: live loading", () => {
  it("starts with a fresh collector pass, then lists every 12 s", async () => {
    const v = await mount({});
    expect(v.calls("refresh_connections")).toEqual([{ limit: 500 }]);
    expect(badge(v)).toBe("live");
    expect(rowIds(v)).toEqual(["a", "b", "c", "d"]);
    expect(v.root.querySelector("[data-testid=row-count]")!.textContent).toBe("4 rows");
    expect(v.root.querySelector("tr[data-id=c]")!.className).toContain("risky");
    await v.advance(12_000);
    expect(v.calls("list_connections")).toEqual([{ limit: 500 }]);
    expect(badge(v)).toBe("sqlite");
    // Rules are kept per application, so the stored list keeps the editor usable.
    await v.click(v.root.querySelector("tr[data-id=c]"));
    expect((v.find(".rule-buttons button", "Block") as HTMLButtonElement).disabled).toBe(false);
  });

  it("a row opens its panel from the keyboard; Escape closes it and gives the focus back", async () => {
    const v = await mount({});
    const row = v.root.querySelector<HTMLElement>("tr[data-id=b]")!;
    expect(row.tabIndex).toBe(0);
    row.focus();
    await v.act(() => row.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    const panel = v.root.querySelector<HTMLElement>("[data-testid=detail-panel] [role=dialog]")!;
    expect(document.activeElement).toBe(panel);
    await v.act(() => panel.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(v.root.querySelector("[data-testid=detail-panel]")).toBeNull();
    expect(document.activeElement).toBe(v.root.querySelector("tr[data-id=b]"));
  });

  it("falls back to the stored list when the collector pass fails", async () => {
    const v = await mount({ refresh_connections: () => Promise.reject("collector failed") });
    expect(badge(v)).toBe("sqlite");
    expect(rowIds(v)).toHaveLength(4);
    expect(v.root.querySelector("[data-testid=mock-warning]")).toBeNull();
  });

  it.each([
    ["a command's error text", () => Promise.reject("nope"), `${MOCK_FALLBACK}: nope`],
    ["a failure of the bridge", () => Promise.reject(new Error("not running inside the Pelvorn shell")), "not running inside the Pelvorn shell"],
  ])("shows the ten mock rows and the warning on %s", async (_name, fail, shown) => {
    const v = await mount({ refresh_connections: fail, list_connections: () => Promise.reject("also down") });
    expect(badge(v)).toBe("mock");
    expect(rowIds(v)).toEqual(["c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"]);
    expect(v.root.querySelector("[data-testid=mock-warning]")!.textContent).toBe(`${shown}. Run with scripts/run for SQLite.`);
    // The rule editor works only on live data.
    await v.click(v.root.querySelector("tr[data-id=c7]"));
    expect((v.find(".rule-buttons button", "Block") as HTMLButtonElement).disabled).toBe(true);
  });

  it("each settled search change runs one fresh pass and restarts the 12 s timer", async () => {
    const v = await mount({});
    await v.advance(8_000);
    const input = v.root.querySelector("input.search");
    for (const typed of ["d", "dn", "dns"]) await v.type(input, typed);
    expect(v.calls("refresh_connections")).toHaveLength(1); // typing has not settled yet
    await v.advance(SEARCH_DEBOUNCE_MS);
    expect(v.calls("refresh_connections")).toHaveLength(2);
    expect(rowIds(v)).toEqual(["b"]);
    await v.advance(8_000); // 16 s after start, 8 s after the change
    expect(v.calls("list_connections")).toHaveLength(0);
    await v.advance(4_000);
    expect(v.calls("list_connections")).toHaveLength(1);
  });
});

// A table row is drawn when its remote cell is (a memoised row that is skipped draws none).
const countRowDraws = () => countDraws<{ row: { id: string } }>("RemoteCell", (p) => p.row.id);

describe("connections: a poll costs what changed", () => {
  it("a poll with the same rows draws no row again; a changed row draws only itself", async () => {
    let answer = ROWS;
    const v = await mount({ list_connections: () => structuredClone(answer) });
    await v.advance(12_000); // the first stored list: source "sqlite"
    const draws = countRowDraws();
    try {
      await v.advance(12_000);
      expect(draws.drawn).toEqual([]);
      answer = ROWS.map((r) => (r.id === "c" ? { ...r, bytesReceived: 4096 } : r));
      await v.advance(12_000);
      expect(draws.drawn).toEqual(["c"]);
      expect(v.root.querySelector("tr[data-id=c]")!.textContent).toContain("4.0 KB");
    } finally {
      draws.stop();
    }
  });

  it("of hundreds of rows, those in view and a margin are drawn; scrolling draws the next ones", async () => {
    const many = Array.from({ length: 500 }, (_, i) => rec(`r${i}`));
    const v = await mount({ refresh_connections: () => many });
    expect(v.root.querySelector("[data-testid=row-count]")!.textContent).toBe("500 rows");
    const box = v.root.querySelector<HTMLElement>(".table-wrap")!;
    const drawnRows = () => rowIds(v).length;
    expect(drawnRows()).toBeLessThan(100); // not laid out yet: a first screenful
    expect(rowIds(v)[0]).toBe("r0");
    // Laid out 410 px high (ten rows of 41 px), scrolled down to row 200.
    Object.defineProperty(box, "clientHeight", { configurable: true, get: () => 410 });
    box.scrollTop = 200 * 41;
    await v.act(() => box.dispatchEvent(new Event("scroll")));
    const ids = rowIds(v);
    expect(ids[0]).toBe(`r${200 - OVERSCAN_ROWS}`);
    expect(ids.at(-1)).toBe(`r${210 + OVERSCAN_ROWS - 1}`);
    // The rows not drawn keep their height, so the scroll bar spans the whole list.
    const spacers = [...v.root.querySelectorAll<HTMLElement>("tr.row-spacer td")].map((td) => td.style.height);
    expect(spacers).toEqual([`${(200 - OVERSCAN_ROWS) * 41}px`, `${(500 - 210 - OVERSCAN_ROWS) * 41}px`]);
    // A drawn row still opens its panel.
    await v.click(v.root.querySelector("tr[data-id=r205]"));
    expect(v.root.querySelector("[data-testid=detail-panel]")).not.toBeNull();
  });

  it("a scroll within the drawn rows draws nothing; nearing their edge moves the window", async () => {
    const many = Array.from({ length: 500 }, (_, i) => rec(`r${i}`));
    const v = await mount({ refresh_connections: () => many });
    const box = v.root.querySelector<HTMLElement>(".table-wrap")!;
    Object.defineProperty(box, "clientHeight", { configurable: true, get: () => 410 });
    const scrollTo = (row: number) => {
      box.scrollTop = row * 41;
      return v.act(() => box.dispatchEvent(new Event("scroll")));
    };
    await scrollTo(200);
    const before = rowIds(v);
    const draws = countRowDraws();
    try {
      // Three rows and a few pixels further: the drawn rows still hold the view with room on each side.
      box.scrollTop = 203 * 41 + 7;
      await v.act(() => box.dispatchEvent(new Event("scroll")));
      expect(draws.drawn).toEqual([]);
      expect(rowIds(v)).toEqual(before);
      // Near the drawn rows' last edge: the window is worked out again around the view.
      await scrollTo(225);
      expect(rowIds(v)[0]).toBe(`r${225 - OVERSCAN_ROWS}`);
      expect(rowIds(v).at(-1)).toBe(`r${235 + OVERSCAN_ROWS - 1}`);
    } finally {
      draws.stop();
    }
  });

  it("a poll that changes every row draws each drawn row once, with the poll's time", async () => {
    let pass = 0;
    const many = () => Array.from({ length: 500 }, (_, i) => rec(`r${i}`, { timestamp: Date.parse("2026-03-01T11:59:00Z") + pass * 10_000 }));
    const v = await mount({ refresh_connections: many, list_connections: many });
    const box = v.root.querySelector<HTMLElement>(".table-wrap")!;
    // Laid out ten rows of 41 px high, scrolled to row 100.
    Object.defineProperty(box, "clientHeight", { configurable: true, get: () => 410 });
    box.scrollTop = 100 * 41;
    await v.act(() => box.dispatchEvent(new Event("scroll")));
    const drawnBefore = rowIds(v);
    const draws = countRowDraws();
    try {
      pass = 1;
      await v.advance(12_000);
      expect([...draws.drawn].sort()).toEqual([...drawnBefore].sort());
      // Every drawn row shows the poll's time.
      const shown = [...v.root.querySelectorAll("tbody tr[data-id] td[data-col=time]")].map((td) => td.textContent);
      expect(new Set(shown).size).toBe(1);
    } finally {
      draws.stop();
    }
  });
});

describe("connections: filters", () => {
  it.each([
    ["443 matches the port and any address or domain holding it", "all", "all", "443", ["a", "c", "d"]],
    ["a direction", "inbound", "all", "", ["c"]],
    ["a protocol", "all", "UDP", "", ["b"]],
    ["text is trimmed and case-blind", "all", "all", "  DNS.EXE ", ["b"]],
  ] as const)("%s", (_name, dir, proto, search, ids) => {
    expect(filterLive(ROWS, dir, proto, search).map((r) => r.id)).toEqual(ids);
  });
});

describe("connections: history", () => {
  const history = [{ ...rec("a"), firstSeen: 1, lastSeen: 2, isActive: true, hitCount: 7 }];

  it("searches with the chosen filters and range; All has no lower bound", async () => {
    const v = await mount({ search_connection_history: () => history });
    await v.click(v.find(".segmented button", "History"));
    expect(v.calls("search_connection_history")).toEqual([
      { query: null, direction: "all", protocol: "all", activeOnly: false, sinceMs: Date.now() - 86_400_000, limit: 1000 },
    ]);
    expect(badge(v)).toBe("history");
    expect(v.root.querySelector("tr[data-id=a]")!.className).toContain("active-row");

    await v.click(v.find(".segmented button", "All"));
    await v.click(v.find(".segmented[aria-label=Range] button", "All"));
    await v.type(v.root.querySelector("input.search"), " example ");
    await v.advance(SEARCH_DEBOUNCE_MS);
    expect(v.calls("search_connection_history").at(-1)).toMatchObject({ query: "example", sinceMs: null });
    await v.advance(24_000);
    expect(v.calls("list_connections")).toHaveLength(0); // no live poll in history mode
  });

  it("a failed search empties the history and says so under the history badge; live mode shows neither", async () => {
    const v = await mount({ search_connection_history: () => Promise.reject("bad query") });
    await v.click(v.find(".segmented button", "History"));
    expect(badge(v)).toBe("history");
    expect(rowIds(v)).toEqual([]);
    expect(v.root.querySelector("[data-testid=history-error]")!.textContent).toBe("History search failed: bad query");
    expect(v.root.querySelector("[data-testid=mock-warning]")).toBeNull();
    await v.click(v.find(".segmented button", "Live"));
    expect(badge(v)).toBe("live");
    expect(v.root.querySelector("[data-testid=history-error]")).toBeNull();
  });

  it("a connection in both lists opens only the panel of the mode shown", async () => {
    const v = await mount({ search_connection_history: () => history, explain_connection_threat: () => Promise.reject("x") });
    await v.click(v.root.querySelector("tr[data-id=a]"));
    expect(v.text()).toContain("Threat intelligence");
    await v.click(v.find(".segmented button", "History"));
    expect(v.root.querySelectorAll("[data-testid=detail-panel]")).toHaveLength(1);
    expect(v.text()).toContain("Observations");
    expect(v.text()).not.toContain("Threat intelligence");
    expect(v.root.querySelector(".detail-subtitle")!.textContent).toBe("OUTBOUND · TCP · ACTIVE");
  });
});

describe("connections: detail", () => {
  it("explains the risk with the factors that weigh, and checks the signature", async () => {
    const v = await mount({
      explain_connection_threat: () => ({
        score: 72, why: "Unsigned binary on an unusual port.", factors: [
          { code: "unsigned", label: "Unsigned executable", weight: 30 },
          { code: "info", label: "Known host", weight: 0 },
        ],
      }),
      get_file_signature: () => ({ path: "C:\\b\\browser.exe", status: "unsigned", publisher: null, subject: null }),
    });
    await v.click(v.root.querySelector("tr[data-id=c]"));
    expect(v.calls("explain_connection_threat")).toEqual([{ connectionId: "c" }]);
    expect(v.calls("get_file_signature")).toEqual([{ path: "C:\\b\\browser.exe" }]);
    expect(v.text()).toContain("72 / 100");
    expect(v.text()).toContain("• Unsigned executable +30");
    expect(v.text()).not.toContain("Known host");
    expect(v.text()).toContain("UNSIGNED");
    expect(v.root.querySelector(".detail-subtitle")!.textContent).toBe("INBOUND · TCP");

    // A filter that hides the row closes the panel but keeps the selection.
    await v.type(v.root.querySelector("input.search"), "dns");
    await v.advance(SEARCH_DEBOUNCE_MS);
    expect(v.root.querySelector("[data-testid=detail-panel]")).toBeNull();
    await v.type(v.root.querySelector("input.search"), "");
    await v.advance(SEARCH_DEBOUNCE_MS);
    expect(v.root.querySelector("[data-testid=detail-panel]")).not.toBeNull();
  });

  it("a toast's connection opens once listed and the parameter goes; an unknown one stays", async () => {
    window.history.replaceState(null, "", "#/connections?focus=b");
    let v = await mount({ explain_connection_threat: () => Promise.reject("x") }, "focus=b");
    expect(v.root.querySelector(".detail-title")!.textContent).toBe("dns.exe");
    expect(window.location.hash).toBe("#/connections");
    v.unmount();

    window.history.replaceState(null, "", "#/connections?focus=zz");
    v = await mount({}, "focus=zz");
    expect(v.root.querySelector("[data-testid=detail-panel]")).toBeNull();
    expect(window.location.hash).toBe("#/connections?focus=zz");
  });
});
