// Where the traffic goes, country by country: the world map and the ranked
// list of destination countries (countries guessed from host names).
import { useState } from "preact/hooks";
import { getGeoSummary } from "../bridge/commands";
import { errorText, NATIVE_HINT } from "../bridge/errors";
import type { CountryStat } from "../bridge/types";
import { useLive, usePolling } from "../components/hooks";
import { peakOf, WorldMap } from "../components/WorldMap";
import { countryFlag } from "../format";
import { Icon } from "../shell/icons";
import "./worldMap.css";

export const GEO_POLL_MS = 20_000;
export const GEO_LIMIT = 40;
export const GEO_FALLBACK = "Geo summary unavailable";

/** A row's share of the busiest country, as a whole percentage. */
export const percentOfPeak = (row: CountryStat, peak: number): number =>
  Math.round(((row.connectionCount || 0) / peak) * 100);

export function WorldMapPage(_props: { query?: URLSearchParams }) {
  const [rows, setRows] = useState<CountryStat[]>([]);
  const [loading, setLoading] = useState(true);
  // Once an answer is shown, a reload keeps it (map or empty text) until the next answer.
  const [answered, setAnswered] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const live = useLive();

  const load = async () => {
    setLoading(true);
    try {
      const answer = await getGeoSummary(GEO_LIMIT);
      if (!live.current) return;
      const list = Array.isArray(answer) ? answer : [];
      setRows(list);
      setError(null);
      setSelected((s) => (s !== null && list.some((r) => r.country === s) ? s : list[0]?.country ?? null));
    } catch (e) {
      if (!live.current) return;
      setRows([]);
      setError(errorText(e, GEO_FALLBACK, NATIVE_HINT));
    } finally {
      if (live.current) {
        setLoading(false);
        setAnswered(true);
      }
    }
  };
  usePolling(() => void load(), GEO_POLL_MS);

  const peak = peakOf(rows);
  const focusedName = hovered ?? selected;
  const focused = focusedName === null ? undefined : rows.find((r) => r.country === focusedName);
  const figure = (label: string, value: number) => (
    <div class="card" data-figure={label}>
      <div class="figure-label caps">{label}</div>
      <div class="figure-value">{value.toLocaleString()}</div>
    </div>
  );

  return (
    <div class="page">
      <div class="figures three">
        {figure("Countries", rows.length)}
        {figure("Connections", rows.reduce((s, r) => s + (r.connectionCount || 0), 0))}
        {figure("Unique hosts", rows.reduce((s, r) => s + (r.domainCount || 0), 0))}
      </div>
      <div class="toolbar">
        <span class="muted">
          Destinations by country (domain heuristics). Per-app hosts in{" "}
          <a href="#/dns" class="accent">DNS Activity</a>.
        </span>
        <span class="spacer" />
        <button class="outline" aria-disabled={loading} onClick={() => loading || void load()}>
          <Icon name="refresh" size={12} class={loading ? "spin" : ""} /> Refresh
        </button>
      </div>
      {error ? <div class="strip warning" data-testid="geo-error">{error}</div> : null}
      <div class="geo-grid">
        <div class="card geo-map-card">
          <div class="card-head">
            <h2>
              <Icon name="globe" size={16} class="accent" /> Global destinations
            </h2>
            {focused ? (
              <span class="geo-pill" data-testid="geo-pill">
                <Icon name="pin" size={12} /> {countryFlag(focused.countryCode)} {focused.country}
              </span>
            ) : null}
          </div>
          {rows.length === 0 && !answered ? (
            <div class="geo-placeholder">Mapping destinations…</div>
          ) : rows.length === 0 ? (
            <div class="geo-placeholder">
              <Icon name="globe" size={48} class="faded" />
              No geo data yet. Outbound traffic with resolved domains will light up the map.
            </div>
          ) : (
            <>
              <WorldMap rows={rows} selected={selected} hovered={hovered} onSelect={setSelected} onHover={setHovered} />
              {focused ? (
                <div class="geo-strip" data-testid="geo-strip">
                  <span>{countryFlag(focused.countryCode)}</span>
                  <span class="geo-strip-name">{focused.country}</span>
                  <span class="muted">{focused.connectionCount} connections</span>
                  <span class="muted">{focused.domainCount} hosts</span>
                  <span class="spacer" />
                  <span class="accent">{percentOfPeak(focused, peak)}% of peak</span>
                </div>
              ) : null}
            </>
          )}
        </div>
        <div class="card geo-side">
          <h2>Ranked countries</h2>
          <div class="sub">Click a row to focus the map</div>
          <div class="geo-list">
            {rows.map((row, i) => (
              <button
                key={`${row.country}-${i}`}
                class={row.country === selected ? "geo-row selected" : "geo-row"}
                data-country={row.country}
                onClick={() => setSelected(row.country)}
                onMouseEnter={() => setHovered(row.country)}
                onMouseLeave={() => setHovered(null)}
              >
                <span class="geo-rank">{i + 1}</span>
                <span class="geo-flag">{countryFlag(row.countryCode)}</span>
                <span class="geo-row-main">
                  <span class="geo-row-name">{row.country}</span>
                  <span class="geo-bar">
                    <span class="geo-bar-fill" style={{ width: `${Math.max(((row.connectionCount || 0) / peak) * 100, 6)}%` }} />
                  </span>
                </span>
                <span class="geo-row-counts">
                  <span>{row.connectionCount}</span>
                  <span class="sub">{row.domainCount} hosts</span>
                </span>
              </button>
            ))}
          </div>
          {rows.length === 0 && answered ? (
            <div class="empty-box" data-testid="ranked-empty">No countries yet.</div>
          ) : null}
          <div class="caption">Natural Earth land outline · domain-heuristic country labels.</div>
        </div>
      </div>
    </div>
  );
}
