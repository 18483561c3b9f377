// The ten desktop widgets as the Widgets page and the widget frames show
// them, in their fixed order.
import type { WidgetKind } from "../bridge/types";

export interface WidgetEntry {
  kind: WidgetKind;
  label: string;
  tag: string;
  blurb: string;
  /** The accent stripe's colours, left to right. */
  accent: readonly string[];
}

// The palette behind the colour words of the stripes and tints.
export const PALETTE = {
  cyan: "#22d3ee", teal: "#2dd4bf", emerald: "#34d399", sky: "#38bdf8", blue: "#60a5fa", indigo: "#818cf8",
  violet: "#a78bfa", fuchsia: "#e879f9", pink: "#f472b6", rose: "#fb7185", orange: "#fb923c", amber: "#fbbf24",
  lime: "#a3e635", red: "#f87171",
} as const;

const P = PALETTE;
export const WIDGET_CATALOG: readonly WidgetEntry[] = [
  { kind: "traffic", label: "Live Traffic", tag: "Bandwidth", blurb: "Live ↓/↑ rates with dual sparklines", accent: [P.cyan, P.teal, P.emerald] },
  { kind: "graph", label: "Network Graph", tag: "Chart", blurb: "Inbound / outbound live area chart that rises and falls", accent: [P.sky, P.blue, P.indigo] },
  { kind: "apps", label: "Top Apps", tag: "Apps", blurb: "Who is using the most session traffic", accent: [P.violet, P.fuchsia, P.pink] },
  { kind: "network", label: "Network Pulse", tag: "Live", blurb: "Sockets, hosts, direction mix, elevated risk", accent: [P.blue, P.cyan] },
  { kind: "security", label: "Security Hub", tag: "Protect", blurb: "Firewall mode, threat score, unread alerts", accent: [P.rose, P.orange, P.amber] },
  { kind: "system", label: "System Pulse", tag: "Host", blurb: "CPU, RAM, and GPU adapter at a glance", accent: [P.lime, P.emerald, P.teal] },
  { kind: "dns", label: "DNS Pulse", tag: "DNS", blurb: "Recent hostnames your apps are resolving", accent: [P.amber, P.orange, P.rose] },
  { kind: "alerts", label: "Alert Strip", tag: "Alerts", blurb: "Latest security alerts without opening the app", accent: [P.red, P.rose, P.fuchsia] },
  { kind: "worldmap", label: "World Map", tag: "Geo", blurb: "Global destinations — live country dots on the map", accent: [P.teal, P.cyan, P.sky] },
  { kind: "ipglobe", label: "IP Globe", tag: "Identity", blurb: "Local + WAN IP on a spinning dotted globe with location arrow", accent: [P.emerald, P.teal, P.cyan] },
];

export const catalogEntry = (kind: WidgetKind): WidgetEntry => WIDGET_CATALOG.find((e) => e.kind === kind)!;

export const accentGradient = (colours: readonly string[]): string => `linear-gradient(90deg, ${colours.join(", ")})`;
