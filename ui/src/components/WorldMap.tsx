// The flat world map of connection destinations: the land outline, a 10°
// graticule, the equator and one glowing marker per country, sized by its
// share of the busiest country's connections. The World map page and the
// World Map desktop widget draw the same map.
import { geoEquirectangular, geoGraticule10, geoPath } from "d3-geo";
import { useEffect, useId, useMemo, useRef, useState } from "preact/hooks";
import type { CountryStat } from "../bridge/types";
import { countryCentre, type LonLat } from "./countryCentres";
import { fetchLand } from "./land";
import { useHeldSteps, useReducedMotion } from "../motion";
import "./worldMap.css";

export const MAP_WIDTH = 960;
export const MAP_HEIGHT = 480;
/** One swell of an active marker's pulse, and where its four looks begin: an ease-out swell, faded out at 70 %. */
export const MARKER_PULSE_MS = 1_800;
export const MARKER_PULSE_STEPS = [0, 0.2, 0.4, 0.7] as const;

/** Plate carrée over the whole view box: x = 480 + lon × 8/3, y = 240 − lat × 8/3 (degrees). */
export const mapProjection = () =>
  geoEquirectangular()
    .scale(MAP_WIDTH / (2 * Math.PI))
    .translate([MAP_WIDTH / 2, MAP_HEIGHT / 2]);

const projection = mapProjection();

export function projectPoint([lon, lat]: LonLat): [x: number, y: number] {
  const p = projection([lon, lat])!;
  return [p[0], p[1]];
}

/** The largest connection count of the rows, at least 1. */
export const peakOf = (rows: readonly CountryStat[]): number =>
  rows.reduce((m, r) => Math.max(m, r.connectionCount || 0), 1);

export interface MapMarker {
  country: string;
  code: string;
  x: number;
  y: number;
  /** connectionCount ÷ peak, 0 to 1. */
  intensity: number;
  r: number;
}

/** One marker per row whose code has a centre, in row order. */
export function mapMarkers(rows: readonly CountryStat[]): MapMarker[] {
  const peak = peakOf(rows);
  return rows.flatMap((row) => {
    const centre = countryCentre(row.countryCode);
    if (!centre) return [];
    const [x, y] = projectPoint(centre);
    const intensity = (row.connectionCount || 0) / peak;
    return [{ country: row.country, code: row.countryCode.toUpperCase(), x, y, intensity, r: 4 + intensity * 10 }];
  });
}

type Outline = { state: "loading" } | { state: "failed" } | { state: "ready"; land: string; graticule: string };

/** Loads the land outline once per showing; a result after the map went is dropped. */
function useOutline(): Outline {
  const [outline, setOutline] = useState<Outline>({ state: "loading" });
  useEffect(() => {
    let live = true;
    fetchLand()
      .then((land) => {
        const path = geoPath(projection);
        const drawn = { land: path(land) ?? "", graticule: path(geoGraticule10()) ?? "" };
        if (live) setOutline({ state: "ready", ...drawn });
      })
      .catch(() => {
        if (live) setOutline({ state: "failed" });
      });
    return () => {
      live = false;
    };
  }, []);
  return outline;
}

export interface WorldMapProps {
  rows: readonly CountryStat[];
  selected: string | null;
  hovered: string | null;
  onSelect(country: string): void;
  onHover(country: string | null): void;
}

const MUTED = "#8b9bb3";

export function WorldMap({ rows, selected, hovered, onSelect, onHover }: WorldMapProps) {
  const outline = useOutline();
  const markers = useMemo(() => mapMarkers(rows), [rows]);
  const id = useId();
  // The pulse's timer runs only while a marker is active (the map is its element then).
  const pulse = useHeldSteps(MARKER_PULSE_MS, MARKER_PULSE_STEPS);
  // While the system asks for reduced motion the style sheet draws no pulse, so none is stepped.
  const reduced = useReducedMotion();
  const pulsing = !reduced && markers.some((m) => m.country === selected || m.country === hovered);
  // Handed the map while it pulses and let go when it stops: a ref that only goes away is never told.
  const map = useRef<SVGSVGElement>(null);
  useEffect(() => pulse(pulsing ? map.current : null), [pulsing, pulse]);
  const ocean = `${id}-ocean`;
  const halo = `${id}-halo`;
  const shadow = `${id}-shadow`;
  const cx = MAP_WIDTH / 2;
  const cy = MAP_HEIGHT / 2;

  return (
    <svg
      class="world-map"
      ref={map}
      viewBox={`0 0 ${MAP_WIDTH} ${MAP_HEIGHT}`}
      role="img"
      aria-label="World map of connection destinations"
    >
      <defs>
        <radialGradient id={ocean} cx="50%" cy="42%" r="55%">
          <stop offset="0%" stop-color="#134e4a" stop-opacity="0.35" />
          <stop offset="55%" stop-color="#0b1018" stop-opacity="0.15" />
          <stop offset="100%" stop-color="#0b1018" stop-opacity="0" />
        </radialGradient>
        <radialGradient id={halo}>
          <stop offset="0%" stop-color="#2dd4bf" stop-opacity="0.5" />
          <stop offset="100%" stop-color="#2dd4bf" stop-opacity="0" />
        </radialGradient>
        <filter id={shadow}>
          <feDropShadow dx="0" dy="1" stdDeviation="1.2" flood-color="#000" flood-opacity="0.35" />
        </filter>
      </defs>
      <rect width={MAP_WIDTH} height={MAP_HEIGHT} fill="#071018" />
      <rect width={MAP_WIDTH} height={MAP_HEIGHT} fill={`url(#${ocean})`} />
      {outline.state === "ready" ? (
        <>
          <path class="world-map-graticule" d={outline.graticule} fill="none" stroke="rgba(139, 155, 179, 0.16)"
            stroke-width="0.6" />
          <path class="world-map-land" d={outline.land} fill="#1a2a3d" stroke="rgba(45, 212, 191, 0.28)"
            stroke-width="0.7" filter={`url(#${shadow})`} />
        </>
      ) : outline.state === "loading" ? (
        <text x={cx} y={cy} text-anchor="middle" font-size="13" fill={MUTED}>Loading map…</text>
      ) : (
        <text x={cx} y={cy} text-anchor="middle" font-size="14" fill={MUTED}>Map outline failed to load</text>
      )}
      <line x1="0" y1={cy} x2={MAP_WIDTH} y2={cy} stroke="rgba(45, 212, 191, 0.12)" stroke-width="1"
        stroke-dasharray="4 6" />
      {markers.map((m, i) => {
        const active = m.country === selected || m.country === hovered;
        return (
          <g
            key={`${m.country}-${i}`}
            class={active ? "world-map-marker active" : "world-map-marker"}
            data-country={m.country}
            onMouseEnter={() => onHover(m.country)}
            onMouseLeave={() => onHover(null)}
            onClick={() => onSelect(m.country)}
          >
            <circle class={active ? "world-map-halo world-map-pulse" : "world-map-halo"} cx={m.x} cy={m.y}
              r={2.4 * m.r} fill={`url(#${halo})`} opacity={active ? 1 : 0.45 + m.intensity * 0.4} />
            <circle class="world-map-core" cx={m.x} cy={m.y} r={m.r} fill={active ? "#5eead4" : "#2dd4bf"}
              stroke="#071018" stroke-width="1.4" opacity="0.9" />
            {active ? (
              <text x={m.x} y={m.y - m.r - 7} text-anchor="middle" fill="#e8eef7" font-size="11" font-weight="600"
                font-family="Segoe UI, system-ui, sans-serif">
                {m.code}
              </text>
            ) : null}
          </g>
        );
      })}
    </svg>
  );
}
