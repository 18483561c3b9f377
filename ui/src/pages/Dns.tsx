// Per application, the remote addresses it talked to and the names found for them.
import { useEffect, useRef, useState } from "preact/hooks";
import { listDnsByProcess } from "../bridge/commands";
import { errorText, NATIVE_HINT } from "../bridge/errors";
import type { DnsActivity, ProcessDomains } from "../bridge/types";
import { SegmentedControl } from "../components/SegmentedControl";
import { everyWhileShown, useLive } from "../components/hooks";
import { Name, nameOr } from "../components/Name";
import { countryCodeFor, countryFlag, dnsDisplayName, formatAlertTime, formatRelativeTime } from "../format";
import { Icon } from "../shell/icons";
import { visibleText } from "../visible";

export const DNS_POLL_MS = 12_000;
export const SEARCH_DEBOUNCE_MS = 220;
export const DNS_FALLBACK = "DNS data unavailable";

type Filter = "all" | "active";

export function filterGroups(groups: readonly ProcessDomains[], filter: Filter): ProcessDomains[] {
  if (filter === "all") return [...groups];
  return groups
    .map((g) => ({ ...g, domains: (g.domains ?? []).filter((d) => d.isActive) }))
    .filter((g) => g.domains.length > 0);
}

export function dnsFigures(groups: readonly ProcessDomains[]) {
  const rows = groups.flatMap((g) => g.domains ?? []);
  return {
    applications: groups.length,
    domains: rows.length,
    active: rows.filter((r) => r.isActive).length,
    hits: groups.reduce((s, g) => s + (g.totalHits ?? 0), 0),
  };
}

function Destination({ row }: { row: DnsActivity }) {
  const name = dnsDisplayName(row);
  return (
    <div class={row.isActive ? "dns-row active" : "dns-row"} data-id={row.id}>
      <span class={row.isActive ? "status-dot success" : "status-dot idle"} />
      <div class="dns-names mono">
        <div>
          <span class="muted">Address:</span> {row.remoteIp}
        </div>
        <div>
          <span class="muted">Name:</span>{" "}
          {name ? <Name class="accent" value={name} /> : <i class="faded">— no PTR / hostname yet</i>}
        </div>
      </div>
      <div class="dns-side">
        <span>
          {countryFlag(countryCodeFor(row.country))} {row.country || "—"}
        </span>
        <span>{row.hitCount} hits</span>
        <span title={formatAlertTime(row.lastSeen)}>{formatRelativeTime(row.lastSeen)}</span>
      </div>
    </div>
  );
}

export function DnsPage(_props: { query?: URLSearchParams }) {
  const [groups, setGroups] = useState<ProcessDomains[]>([]);
  const [typed, setTyped] = useState("");
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const [loading, setLoading] = useState(true);
  // Once an answer is shown, a reload keeps it (list or empty text) until the next answer.
  const [answered, setAnswered] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const live = useLive();
  const query = useRef(search);
  query.current = search;

  useEffect(() => {
    const timer = window.setTimeout(() => setSearch(typed.trim()), SEARCH_DEBOUNCE_MS);
    return () => window.clearTimeout(timer);
  }, [typed]);

  const load = async () => {
    setLoading(true);
    try {
      const answer = await listDnsByProcess({ query: query.current || null, limit: 200 });
      if (!live.current) return;
      const list = Array.isArray(answer) ? answer : [];
      setGroups(list);
      setError(null);
      setSelected((s) => (s !== null && list.some((g) => g.processName === s) ? s : list[0]?.processName ?? null));
    } catch (e) {
      if (!live.current) return;
      setGroups([]);
      setError(errorText(e, DNS_FALLBACK, NATIVE_HINT));
    } finally {
      if (live.current) {
        setLoading(false);
        setAnswered(true);
      }
    }
  };

  useEffect(() => {
    return everyWhileShown(() => void load(), DNS_POLL_MS);
  }, [search]);

  const figures = dnsFigures(groups);
  const shownGroups = filterGroups(groups, filter);
  const shown = shownGroups.find((g) => g.processName === selected) ?? shownGroups[0] ?? null;

  const pick = (name: string) => {
    setSelected(name);
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  };

  const figure = (label: string, value: number, cls = "") => (
    <div class={`card ${cls}`} data-figure={label}>
      <div class="figure-label caps">{label}</div>
      <div class="figure-value">{value.toLocaleString()}</div>
    </div>
  );
  const count = shown ? (shown.domains ?? []).length : 0;

  return (
    <div class="page">
      <div class="figures four">
        {figure("Applications", figures.applications)}
        {figure("Domains", figures.domains)}
        {figure("Active now", figures.active, "success-card")}
        {figure("Total hits", figures.hits)}
      </div>
      <div class="toolbar">
        <label class="search-box">
          <Icon name="search" size={14} />
          <input
            class="search bare"
            type="search"
            placeholder="Search app or domain…"
            value={typed}
            onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
          />
        </label>
        <SegmentedControl
          label="Filter"
          options={[{ id: "all", label: "All" }, { id: "active", label: "Active" }] as const}
          value={filter}
          onChange={setFilter}
        />
        <button class="outline" onClick={() => setExpanded(new Set(shownGroups.map((g) => g.processName)))}>
          Expand all
        </button>
        <button class="outline" onClick={() => setExpanded(new Set())}>
          Collapse
        </button>
        <span class="spacer" />
        <button class="outline" aria-disabled={loading} onClick={() => loading || void load()}>
          <Icon name="refresh" size={12} class={loading ? "spin" : ""} /> Refresh
        </button>
      </div>
      <div class="muted note">
        Outbound sockets with Address + Name (reverse DNS / PTR when available — like nslookup). Browse with
        Chrome/Firefox while Pelvorn runs — see also <a href="#/world-map" class="accent">World Map</a>.
      </div>
      {error ? <div class="strip warning" data-testid="dns-error">{error}</div> : null}
      <div class="dns-panes">
        <div class="card dns-left">
          <div class="nav-section">Processes</div>
          {!answered && groups.length === 0 ? (
            <div class="empty-box">Loading…</div>
          ) : shownGroups.length === 0 ? (
            <div class="empty-box">
              <Icon name="globe" size={28} class="faded" />
              No DNS activity yet.
            </div>
          ) : (
            <div class="dns-list">
              {shownGroups.map((g) => {
                const active = (g.domains ?? []).some((d) => d.isActive);
                return (
                  <button
                    key={g.processName}
                    data-process={g.processName}
                    class={shown?.processName === g.processName ? "dns-group selected" : "dns-group"}
                    onClick={() => pick(g.processName)}
                  >
                    <span class="chevron">{expanded.has(g.processName) ? "▾" : "▸"}</span>
                    <span class="dns-group-main">
                      <span class="cut" title={visibleText(g.processName)}><Name value={g.processName} /></span>
                      <span class="sub cut">
                        {(g.domains ?? []).length} domains · {g.totalHits} hits
                      </span>
                    </span>
                    {active ? (
                      <span class="badge tone-success no-shrink">
                        <Icon name="pulse" size={10} /> live
                      </span>
                    ) : null}
                  </button>
                );
              })}
            </div>
          )}
        </div>
        <div class="card dns-right">
          {shown ? (
            <>
              <div class="card-head">
                <div class="dns-head-text">
                  <div class="detail-title" title={visibleText(shown.processName)}><Name value={shown.processName} /></div>
                  <div class="mono sub" title={shown.executablePath ? visibleText(shown.executablePath) : undefined}>
                    {nameOr(shown.executablePath, "Path unknown")}
                  </div>
                </div>
                <span class="count" data-testid="domain-count">
                  {count} domain{count === 1 ? "" : "s"}
                </span>
              </div>
              <div class="dns-list">
                {(shown.domains ?? []).map((d) => (
                  <Destination key={d.id} row={d} />
                ))}
              </div>
            </>
          ) : (
            <div class="empty-box">
              <Icon name="globe" size={28} class="faded" />
              Select an application to inspect its DNS destinations.
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
