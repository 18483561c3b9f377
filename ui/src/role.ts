import type { WidgetKind } from "./bridge/types";

export const WIDGET_KINDS: readonly WidgetKind[] = [
  "traffic", "graph", "apps", "network", "security", "system", "dns", "alerts", "worldmap", "ipglobe",
];

export type Role = { role: "overlay" } | { role: "widget"; kind: WidgetKind } | { role: "main" };

/** The label to use: the shell's, or (outside the shell) one guessed from the URL fragment. */
export function effectiveLabel(readLabel: () => string, hash: string): string {
  try {
    return readLabel();
  } catch {
    return hash.includes("overlay") ? "notifications" : "main";
  }
}

export function widgetKindOf(label: string): WidgetKind | null {
  if (!label.startsWith("widget-")) return null;
  const kind = label.slice("widget-".length);
  return (WIDGET_KINDS as readonly string[]).includes(kind) ? (kind as WidgetKind) : null;
}

export function roleOf(label: string): Role {
  if (label === "notifications") return { role: "overlay" };
  const kind = widgetKindOf(label);
  return kind ? { role: "widget", kind } : { role: "main" };
}

/** Marks a see-through window drawn opaque: its page fills the window, square, with no margin around. */
export const OPAQUE_CLASS = "pelvorn-opaque";

/** Classes of the html element: set by the label (and whether the window is drawn opaque), whatever view renders. */
export function documentClasses(label: string, opaque = false): string[] {
  const own = label === "notifications" ? ["pelvorn-overlay"] : label.startsWith("widget-") ? ["pelvorn-widget"] : [];
  return own.length > 0 && opaque ? [...own, OPAQUE_CLASS] : own;
}

/**
 * Marks the document for the window's label: the overlay and widget classes
 * on the html element, no context menu in any "widget-" window, and the
 * role as data-role. The role is fixed for the page's life.
 */
export function applyRole(doc: Document, label: string, opaque = false): Role {
  const html = doc.documentElement;
  html.classList.add(...documentClasses(label, opaque));
  if (label.startsWith("widget-")) doc.addEventListener("contextmenu", (e) => e.preventDefault());
  const role = roleOf(label);
  html.dataset.role = role.role;
  return role;
}
