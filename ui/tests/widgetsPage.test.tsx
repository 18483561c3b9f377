import { afterEach, describe, expect, it } from "vitest";
import type { WidgetLayout } from "../src/bridge/types";
import { WIDGETS_HINT, WidgetsPage, replaceLayout } from "../src/pages/Widgets";
import { WIDGET_CATALOG } from "../src/widgets/catalog";
import { deferred, mountView, type View } from "./view";

let view: View | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
});

const layout = (id: WidgetLayout["id"], enabled = false): WidgetLayout => ({
  id, enabled, x: 40, y: 40, width: 364.4, height: 237.6, title: `Pelvorn · ${id}`,
});
const card = (v: View, kind: string) => v.root.querySelector<HTMLElement>(`.widget-card[data-kind=${kind}]`)!;
const toggle = (v: View, kind: string) => card(v, kind).querySelector<HTMLButtonElement>("button.switch")!;

describe("widgets page", () => {
  it("shows a card per widget in catalogue order with its size and state", async () => {
    view = await mountView(<WidgetsPage />, {
      list_desktop_widgets: () => ({ widgets: [layout("traffic", true), layout("dns")] }),
    });
    const kinds = [...view.root.querySelectorAll<HTMLElement>(".widget-card")].map((c) => c.dataset.kind);
    expect(kinds).toEqual(WIDGET_CATALOG.map((e) => e.kind));
    expect(view.root.querySelector("[data-testid=available] .value")?.textContent).toBe("10");
    expect(view.root.querySelector("[data-testid=on-desktop] .value")?.textContent).toBe("1");
    expect(card(view, "traffic").textContent).toContain("364×238 px");
    expect(card(view, "traffic").textContent).toContain("Live on desktop");
    expect(card(view, "traffic").className).toContain("on");
    expect(toggle(view, "traffic").getAttribute("aria-label")).toBe("Hide Live Traffic");
    expect(toggle(view, "traffic").getAttribute("aria-checked")).toBe("true");
    expect(toggle(view, "dns").getAttribute("aria-label")).toBe("Show DNS Pulse");
    expect(toggle(view, "dns").getAttribute("aria-checked")).toBe("false");
    expect(card(view, "apps").textContent).toContain("— px");
    expect(card(view, "apps").textContent).toContain("Off");
  });

  it("switches a widget on, replaces its entry and turns autostart on when it is off", async () => {
    const answer = deferred<WidgetLayout>();
    view = await mountView(<WidgetsPage />, {
      list_desktop_widgets: () => ({ widgets: WIDGET_CATALOG.map((e) => layout(e.kind)) }),
      set_desktop_widget_enabled: () => answer.promise,
      get_autostart_enabled: () => false,
      set_autostart_enabled: ({ enabled }) => enabled,
    });
    await view.click(toggle(view, "graph"));
    expect(view.calls("set_desktop_widget_enabled")).toEqual([{ id: "graph", enabled: true }]);
    expect(toggle(view, "graph").getAttribute("aria-disabled")).toBe("true");
    expect(toggle(view, "apps").getAttribute("aria-disabled")).toBe("false");

    answer.resolve({ ...layout("graph", true), width: 422, height: 288 });
    await view.flush();
    expect(toggle(view, "graph").getAttribute("aria-disabled")).toBe("false");
    expect(card(view, "graph").textContent).toContain("422×288 px");
    expect(view.root.querySelector("[data-testid=widgets-notice]")?.textContent).toBe(
      "Network Graph is on the desktop — drag the header to place it.",
    );
    expect(view.root.querySelector("[data-testid=on-desktop] .value")?.textContent).toBe("1");
    expect(view.calls("set_autostart_enabled")).toEqual([{ enabled: true }]);
  });

  it("switching off leaves autostart alone", async () => {
    view = await mountView(<WidgetsPage />, {
      list_desktop_widgets: () => ({ widgets: [layout("alerts", true)] }),
      set_desktop_widget_enabled: () => layout("alerts", false),
      get_autostart_enabled: () => false,
    });
    await view.click(toggle(view, "alerts"));
    expect(view.root.querySelector("[data-testid=widgets-notice]")?.textContent).toBe("Alert Strip hidden.");
    expect(view.calls("get_autostart_enabled")).toHaveLength(0);
  });

  it("a refused toggle keeps the list and shows the failure", async () => {
    view = await mountView(<WidgetsPage />, {
      list_desktop_widgets: () => ({ widgets: [layout("dns", false)] }),
      set_desktop_widget_enabled: () => {
        throw new Error("sqlite error: disk I/O error");
      },
    });
    await view.click(toggle(view, "dns"));
    expect(view.root.querySelector("[data-testid=widgets-error]")?.textContent).toBe("sqlite error: disk I/O error");
    expect(card(view, "dns").textContent).toContain("Off");

    view.unmount();
    view = await mountView(<WidgetsPage />, {
      list_desktop_widgets: () => ({ widgets: [] }),
      set_desktop_widget_enabled: () => {
        throw "unknown widget id: dns";
      },
    });
    await view.click(toggle(view, "dns"));
    expect(view.root.querySelector("[data-testid=widgets-error]")?.textContent).toBe("Could not update widget: unknown widget id: dns");
  });

  it("a failed list shows the desktop program hint", async () => {
    view = await mountView(<WidgetsPage />, { list_desktop_widgets: () => { throw "no"; } });
    expect(view.root.querySelector("[data-testid=widgets-error]")?.textContent).toBe(WIDGETS_HINT);
    expect(view.root.querySelector("a[href='#/settings']")?.textContent).toBe("Settings");
  });

  it("keeps the list in catalogue order when an entry comes back", () => {
    const list = [layout("traffic"), layout("apps"), layout("ipglobe")];
    expect(replaceLayout(list, layout("graph", true)).map((w) => w.id)).toEqual(["traffic", "graph", "apps", "ipglobe"]);
    expect(replaceLayout(list, layout("traffic", true))[0].enabled).toBe(true);
  });
});
