// The IP Globe widget: a dotted globe turning slowly, a marker and an arrow
// at the machine's public location, and its local and WAN addresses.
import { geoContains, geoGraticule10, geoOrthographic, geoPath } from "d3-geo";
import { useEffect, useId, useMemo, useState } from "preact/hooks";
import { getNetworkAddresses } from "../bridge/commands";
import type { NetworkInfo } from "../bridge/types";
import { countryCentre, type LonLat } from "../components/countryCentres";
import { fetchLand, type Land } from "../components/land";
import { countryFlag } from "../format";
import { POLL_MS } from "./views";
import { useWidgetPoll } from "./usePoll";

const CX = 100;
const CY = 54;
const RADIUS = 46;
const SQUASH = 0.78;
const TILT = -14;
const RAD = Math.PI / 180;

/** The grid points the land dots are picked from, (longitude, latitude). */
export function dotGrid(): LonLat[] {
  const out: LonLat[] = [];
  for (let i = 0; ; i++) {
    const lat = -56 + i * 5.2;
    if (lat > 78) break;
    const step = 5.5 / Math.max(0.4, Math.cos(lat * RAD));
    for (let lon = -180; lon < 180; lon += step) out.push([lon, lat]);
  }
  return out;
}

type LandDots = { state: "loading" } | { state: "failed" } | { state: "ready"; land: Land; dots: LonLat[] };

// Once per page: the outline is loaded and its dots picked a single time,
// and a failure is not tried again while the page lives.
let landDots: Promise<LandDots> | null = null;
function loadLandDots(): Promise<LandDots> {
  landDots ??= fetchLand().then(
    (land): LandDots => ({ state: "ready", land, dots: dotGrid().filter((p) => geoContains(land, [p[0], p[1]])) }),
    (): LandDots => ({ state: "failed" }),
  );
  return landDots;
}
/** Forgets the loaded outline (tests start each page afresh). */
export function forgetLandDots(): void {
  landDots = null;
}

/** Where the marker goes: the located point, else the centre of the country, else nowhere. */
export function globeTarget(info: NetworkInfo | null): LonLat | null {
  if (!info) return null;
  const { latitude: lat, longitude: lon } = info;
  if (typeof lat === "number" && Number.isFinite(lat) && typeof lon === "number" && Number.isFinite(lon)) return [lon, lat];
  return countryCentre(info.countryCode);
}

/** Rotation after a display frame at `now`; the clock of the last turn moves only when it turns. */
export interface Spin {
  rotation: number;
  lastTurn: number | null;
}
export const TURN_EVERY_MS = 280;
export function spin(s: Spin, now: number, hidden: boolean): Spin {
  if (hidden) return { ...s, lastTurn: null };
  if (s.lastTurn === null) return { ...s, lastTurn: now };
  const elapsed = now - s.lastTurn;
  if (elapsed < TURN_EVERY_MS) return s;
  return { rotation: (s.rotation + Math.min(320, elapsed) * 0.045) % 360, lastTurn: now };
}

/** Lightness of a point on the tilted, turned globe: 0 on the far side, 1 facing the viewer. */
export function dotLight([lon, lat]: LonLat, rotation: number): number {
  const z = Math.cos(TILT * RAD) * Math.cos(lat * RAD) * Math.cos((lon + rotation) * RAD) + Math.sin(TILT * RAD) * Math.sin(lat * RAD);
  return Math.min(1, Math.max(0, (z + 0.05) / 1.05));
}

export interface Arrow {
  /** The marker with its height squashed. */
  marker: [number, number];
  start: [number, number];
  tip: [number, number];
  head: [number, number][];
}

/** The arrow from outside the rim to the marker point (given unsquashed). */
export function arrowTo([x, y]: [number, number]): Arrow {
  const my = CY + (y - CY) * SQUASH;
  const vx = x - CX;
  const vy = my - CY;
  const len = Math.hypot(vx, vy);
  const [dx, dy] = len > 0 ? [vx / len, vy / len] : [0, -1];
  const rim = 1 / Math.sqrt((dx / 48) ** 2 + (dy / (48 * SQUASH)) ** 2);
  const at = (bx: number, by: number, k: number): [number, number] => [bx + dx * k, by + dy * k];
  const tip = at(x, my, 4.2);
  const base = at(tip[0], tip[1], 5);
  const [px, py] = [-dy * 2.8, dx * 2.8];
  return {
    marker: [x, my],
    start: at(CX, CY, rim + 8),
    tip,
    head: [tip, [base[0] + px, base[1] + py], [base[0] - px, base[1] - py]],
  };
}

/** The line under the globe: the place, as far as it is known. */
export function globeCaption(info: NetworkInfo | null): string {
  if (!info) return "Locating…";
  const text = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : null);
  const continent = text(info.continent);
  const parts = [info.city, info.region, info.country].map(text).filter((v): v is string => v !== null);
  if (parts.length > 0) return [...parts, ...(continent ? [continent] : [])].join(" · ");
  if (continent) return continent;
  return text(info.wanIp) ? "Resolving location…" : "Waiting for WAN…";
}

function useLandDots(): LandDots {
  const [state, setState] = useState<LandDots>({ state: "loading" });
  useEffect(() => {
    let live = true;
    void loadLandDots().then((s) => {
      if (live) setState(s);
    });
    return () => {
      live = false;
    };
  }, []);
  return state;
}

/**
 * The rotation, turned on display frames while the page is visible. The
 * globe turns only every TURN_EVERY_MS, so a frame is asked for when the
 * next turn is due rather than on every display frame in between: each
 * asked-for frame wakes the compositor, a turn or not.
 */
function useSpin(): number {
  const [rotation, setRotation] = useState(20);
  useEffect(() => {
    let s: Spin = { rotation: 20, lastTurn: null };
    let frame = 0;
    let timer: number | undefined;
    const tick = (now: number) => {
      frame = 0;
      const next = spin(s, now, document.hidden);
      if (next.rotation !== s.rotation) setRotation(next.rotation);
      s = next;
      const wait = s.lastTurn === null ? 0 : Math.max(0, s.lastTurn + TURN_EVERY_MS - now);
      timer = window.setTimeout(() => (frame = requestAnimationFrame(tick)), wait);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      window.clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  }, []);
  return rotation;
}

const fmt = (v: number) => +v.toFixed(2);

/** Steps of a dot's light: the dots of one step share a path. */
export const LIGHT_STEPS = 16;

/**
 * The land dots as one path per step of light (radius and opacity follow
 * the light), not one element per dot: every turn redraws all of them, and
 * a few paths cost the page a fraction of some hundred circles.
 */
export function dotLayers(dots: readonly LonLat[], project: (p: [number, number]) => [number, number] | null, rotation: number) {
  const paths = new Map<number, string[]>();
  for (const p of dots) {
    const at = project([p[0], p[1]]);
    if (!at) continue;
    const step = Math.round(dotLight(p, rotation) * LIGHT_STEPS);
    const r = fmt(0.9 + (step / LIGHT_STEPS) * 0.35);
    const d = `M${fmt(at[0] - r)},${fmt(at[1])}a${r},${r} 0 1,0 ${fmt(2 * r)},0a${r},${r} 0 1,0 ${fmt(-2 * r)},0`;
    const layer = paths.get(step);
    if (layer) layer.push(d);
    else paths.set(step, [d]);
  }
  return [...paths.entries()].sort(([a], [b]) => a - b).map(([step, parts]) => ({ step, light: step / LIGHT_STEPS, d: parts.join("") }));
}
const points = (ps: [number, number][]) => ps.map(([x, y]) => `${fmt(x)},${fmt(y)}`).join(" ");

export function IpGlobeWidget() {
  const info = useWidgetPoll(() => getNetworkAddresses(), POLL_MS.ipglobe);
  const land = useLandDots();
  const rotation = useSpin();
  const id = useId();
  const turned = Math.round(rotation / 4) * 4;
  const projection = useMemo(
    () => geoOrthographic().scale(RADIUS).translate([CX, CY]).clipAngle(90).rotate([-turned, TILT, 0]),
    [turned],
  );
  const drawn = useMemo(() => {
    const path = geoPath(projection);
    return {
      sphere: path({ type: "Sphere" }) ?? "",
      graticule: path(geoGraticule10()) ?? "",
      land: land.state === "ready" ? (path(land.land) ?? "") : "",
    };
  }, [projection, land]);
  const dots = useMemo(() => (land.state === "ready" ? dotLayers(land.dots, projection, turned) : []), [land, projection, turned]);
  const target = globeTarget(info);
  const marker = target ? projection([target[0], target[1]]) : null;
  const arrow = marker ? arrowTo([marker[0], marker[1]]) : null;
  const flag = info?.countryCode ? `${countryFlag(info.countryCode)} ` : "";
  const squash = `matrix(1 0 0 ${SQUASH} 0 ${fmt(CY * (1 - SQUASH))})`;

  return (
    <div class="wg-globe">
      <div class="wg-globe-box">
        <svg class="wg-globe-svg" viewBox="0 0 200 112" role="img" aria-label="Globe with the public address's location">
          <defs>
            <radialGradient id={`${id}-glow`}>
              <stop offset="0%" stop-color="#134e4a" stop-opacity="0.5" />
              <stop offset="70%" stop-color="#071018" stop-opacity="0.12" />
              <stop offset="100%" stop-color="#071018" stop-opacity="0" />
            </radialGradient>
            <radialGradient id={`${id}-halo`}>
              <stop offset="0%" stop-color="#2dd4bf" stop-opacity="0.8" />
              <stop offset="100%" stop-color="#2dd4bf" stop-opacity="0" />
            </radialGradient>
            <clipPath id={`${id}-clip`}>
              <circle cx={CX} cy={CY} r={46.5} />
            </clipPath>
          </defs>
          <ellipse cx={CX} cy={CY} rx={54} ry={54 * SQUASH} fill={`url(#${id}-glow)`} />
          <g transform={squash}>
            <g clip-path={`url(#${id}-clip)`}>
              <path d={drawn.sphere} fill="#0a1520" />
              <path d={drawn.graticule} fill="none" stroke="#94a3b8" stroke-opacity="0.15" stroke-width="0.45" />
              <path d={drawn.land} fill="#2dd4bf" fill-opacity="0.18" stroke="#5eead4" stroke-opacity="0.4" stroke-width="0.6" />
              {dots.map((layer) => (
                <path key={layer.step} class="wg-globe-dot" d={layer.d} fill="#2dd4bf" opacity={fmt(0.4 + layer.light * 0.55)} />
              ))}
              {marker ? (
                <g class="wg-globe-marker">
                  <circle class="wg-globe-halo" cx={fmt(marker[0])} cy={fmt(marker[1])} r="7" fill={`url(#${id}-halo)`}
                    opacity="0.85" />
                  <circle cx={fmt(marker[0])} cy={fmt(marker[1])} r="2.5" fill="#5eead4" stroke="#042f2e" stroke-width="0.8" />
                </g>
              ) : null}
            </g>
          </g>
          {arrow ? (
            <g class="wg-globe-arrow">
              <line x1={fmt(arrow.start[0])} y1={fmt(arrow.start[1])} x2={fmt(arrow.tip[0])} y2={fmt(arrow.tip[1])}
                stroke="#5eead4" stroke-width="1.1" stroke-linecap="round" />
              <polygon points={points(arrow.head)} fill="#5eead4" />
              <circle cx={fmt(arrow.marker[0])} cy={fmt(arrow.marker[1])} r="1.7" fill="#5eead4" />
            </g>
          ) : null}
          <ellipse cx={CX} cy={CY} rx={47} ry={47 * SQUASH} fill="none" stroke="#2dd4bf" stroke-opacity="0.35" stroke-width="1.15" />
          {land.state !== "ready" ? (
            <text x={CX} y={CY} text-anchor="middle" dominant-baseline="middle" font-size="6" fill="#8b9bb3">
              {land.state === "loading" ? "Loading continents…" : "Map data unavailable"}
            </text>
          ) : null}
        </svg>
        <div class="wg-globe-caption" data-testid="caption">{flag}{globeCaption(info)}</div>
      </div>
      <div class="wg-tiles two">
        <div class="wg-tile small">
          <div class="wg-tile-title" style={{ color: "#5eead4" }}>Local IP</div>
          <div class="mono" data-testid="local-ip">{info?.localIp || "—"}</div>
        </div>
        <div class="wg-tile small">
          <div class="wg-tile-title" style={{ color: "#7dd3fc" }}>WAN IP</div>
          <div class="mono" data-testid="wan-ip">{info?.wanIp || "—"}</div>
        </div>
      </div>
    </div>
  );
}
