// The main application's pages, held in the URL fragment ("#/traffic").

export interface RouteInfo {
  path: string;
  title: string;
  /** "{firewallShort}" in it stands for the platform's word (platform.ts). */
  subtitle: string;
  /** The page answers actions in the answer line under the header. */
  answers?: boolean;
}

export const ROUTES: readonly RouteInfo[] = [
  { path: "/", title: "Dashboard", subtitle: "Network health overview" },
  { path: "/traffic", title: "Traffic", subtitle: "Live and historical bandwidth" },
  { path: "/applications", title: "Applications", subtitle: "Per-app network activity" },
  { path: "/connections", title: "Connections", subtitle: "Active and recent sockets" },
  { path: "/dns", title: "DNS Activity", subtitle: "Hostnames resolved per application" },
  { path: "/world-map", title: "World Map", subtitle: "Where your traffic lands" },
  { path: "/firewall", title: "Firewall", subtitle: "Policy, {firewallShort} status, audit", answers: true },
  { path: "/alerts", title: "Alerts", subtitle: "Security log — connections, firewall, ask prompts" },
  { path: "/threats", title: "Threats", subtitle: "Risk score, Why? factors, threat center" },
  { path: "/widgets", title: "Widgets", subtitle: "Desktop overlays — traffic, graphs, security" },
  { path: "/about", title: "About Us", subtitle: "Developer and rights" },
  { path: "/settings", title: "Settings", subtitle: "Preferences and privacy", answers: true },
];

export interface Location {
  path: string;
  query: URLSearchParams;
}

/** Splits a fragment ("#/alerts?focus=a1") into its path and query. */
export function parseHash(hash: string): Location {
  const raw = hash.startsWith("#") ? hash.slice(1) : hash;
  const q = raw.indexOf("?");
  const path = (q < 0 ? raw : raw.slice(0, q)) || "/";
  return { path, query: new URLSearchParams(q < 0 ? "" : raw.slice(q + 1)) };
}

export const routeFor = (path: string): RouteInfo | undefined => ROUTES.find((r) => r.path === path);

/** Title and subtitle of a path; one outside the table gets the program's name. */
export function pageTitle(path: string): { title: string; subtitle: string } {
  const r = routeFor(path);
  return r ? { title: r.title, subtitle: r.subtitle } : { title: "Pelvorn", subtitle: "" };
}
