import { Icon } from "./icons";
import { TAGLINE } from "./TitleBar";
import { badgeText } from "./useUnreadAlertCount";

interface Entry {
  label: string;
  path: string;
  icon: string;
}

const MONITOR: readonly Entry[] = [
  { label: "Dashboard", path: "/", icon: "dashboard" },
  { label: "Traffic", path: "/traffic", icon: "pulse" },
  { label: "Applications", path: "/applications", icon: "app" },
  { label: "Connections", path: "/connections", icon: "link" },
  { label: "DNS", path: "/dns", icon: "globe" },
  { label: "World Map", path: "/world-map", icon: "map" },
  { label: "Firewall", path: "/firewall", icon: "shield" },
  { label: "Alerts", path: "/alerts", icon: "bell" },
  { label: "Threats", path: "/threats", icon: "shieldAlert" },
  { label: "Widgets", path: "/widgets", icon: "grid" },
];
const BOTTOM: readonly Entry[] = [
  { label: "About Us", path: "/about", icon: "info" },
  { label: "Settings", path: "/settings", icon: "cog" },
];

function Item({ entry, active, badge }: { entry: Entry; active: boolean; badge?: string | null }) {
  return (
    <a href={`#${entry.path}`} class={active ? "nav-item active" : "nav-item"} aria-current={active ? "page" : undefined} title={entry.label}>
      <Icon name={entry.icon} />
      <span class="nav-label">{entry.label}</span>
      {badge ? <span class="nav-badge" data-testid="unread-badge">{badge}</span> : null}
    </a>
  );
}

export function Sidebar({ path, unread }: { path: string; unread: number }) {
  const badge = badgeText(unread);
  return (
    <nav class="sidebar">
      <div class="brand">
        <img src="/favicon.png" width={28} height={28} alt="" />
        <div>
          <div class="brand-name">Pelvorn</div>
          <div class="brand-tagline">{TAGLINE}</div>
        </div>
      </div>
      <div class="nav-list">
        <div class="nav-section">Monitor</div>
        {MONITOR.map((e) => (
          <Item key={e.path} entry={e} active={path === e.path} badge={e.path === "/alerts" ? badge : null} />
        ))}
      </div>
      <div class="nav-bottom">
        {BOTTOM.map((e) => (
          <Item key={e.path} entry={e} active={path === e.path} />
        ))}
      </div>
    </nav>
  );
}
