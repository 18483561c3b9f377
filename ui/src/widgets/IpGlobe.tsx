// The IP Globe widget: a dotted globe turning slowly, a marker and an arrow
// at the machine's public location, and its local and WAN addresses.
import { geoContains, geoGraticule10, geoOrthographic, geoPath, type GeoPermissibleObjects, type GeoProjection } from "d3-geo";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { getNetworkAddresses } from "../bridge/commands";
import type { NetworkInfo } from "../bridge/types";
import { countryCentre, type LonLat } from "../components/countryCentres";
import { fetchLand, type Land } from "../components/land";
import { countryFlag } from "../format";
import { POLL_MS } from "./views";
import { useWidgetPoll } from "./usePoll";
import { PULSE_MS } from "./WidgetFrame";
import { motionReduced, onReducedMotionChange, useHeldSteps } from "../motion";

const CX = 100;
const CY = 54;
const RADIUS = 46;
const SQUASH = 0.78;
const TILT = -14;
const RAD = Math.PI / 180;
/** Where the halo's four looks begin in its cycle: it swells, stands widest at half, and shrinks back. */
export const HALO_STEPS = [0, 0.25, 0.5, 0.75] as const;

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
 * The rotation, turned while the page is visible. The globe turns only
 * every TURN_EVERY_MS, so it waits on a timer for its next turn and asks
 * for no display frames: each one keeps the engine's display link ticking
 * at the display's rate for a third of a second after it, longer than the
 * wait between two turns, so asking for them kept it ticking for good (60
 * wake-ups a second in both processes, and a frame's work each time).
 */
export function useSpin(): number {
  const [rotation, setRotation] = useState(20);
  useEffect(() => {
    let s: Spin = { rotation: 20, lastTurn: null };
    let timer: number | undefined;
    const tick = () => {
      timer = undefined;
      const now = performance.now();
      // Hidden or held still for reduced motion: nothing turns and no time is counted.
      const next = spin(s, now, document.hidden || motionReduced());
      if (next.rotation !== s.rotation) setRotation(next.rotation);
      s = next;
      // Hidden, nothing turns and no time is counted: the wait starts again when the page is shown.
      if (s.lastTurn !== null) timer = window.setTimeout(tick, Math.max(0, s.lastTurn + TURN_EVERY_MS - now));
    };
    const shown = () => {
      if (timer !== undefined && motionReduced()) {
        window.clearTimeout(timer);
        timer = undefined;
        s = { ...s, lastTurn: null };
      }
      if (!document.hidden && timer === undefined) tick();
    };
    tick();
    document.addEventListener("visibilitychange", shown);
    const stop = onReducedMotionChange(shown);
    return () => {
      document.removeEventListener("visibilitychange", shown);
      stop();
      window.clearTimeout(timer);
    };
  }, []);
  return rotation;
}

const fmt = (v: number) => +v.toFixed(2);

/** Steps of a dot's light: the dots of one step are filled together. */
export const LIGHT_STEPS = 16;

export interface DotLayer {
  step: number;
  light: number;
  radius: number;
  /** x, y of each dot of the step, one after the other. */
  at: number[];
}

/**
 * The land dots grouped by step of light (radius and opacity follow the
 * light), so a turn fills one path per step and not one per dot.
 */
export function dotLayers(dots: readonly LonLat[], project: (p: [number, number]) => [number, number] | null, rotation: number): DotLayer[] {
  const layers = new Map<number, number[]>();
  for (const p of dots) {
    const at = project([p[0], p[1]]);
    if (!at) continue;
    const step = Math.round(dotLight(p, rotation) * LIGHT_STEPS);
    const layer = layers.get(step);
    if (layer) layer.push(at[0], at[1]);
    else layers.set(step, [at[0], at[1]]);
  }
  return [...layers.entries()]
    .sort(([a], [b]) => a - b)
    .map(([step, at]) => ({ step, light: step / LIGHT_STEPS, radius: 0.9 + (step / LIGHT_STEPS) * 0.35, at }));
}

/**
 * A projected outline as the canvas traces it: x, y pairs, where a pair
 * (NaN, 0) starts a new line at the pair after it and (NaN, 1) closes the
 * current ring.
 */
export type Outline = Float32Array;

/** Traces a geographic object through `projection` into an outline. */
export function outlineOf(projection: GeoProjection, object: GeoPermissibleObjects): Outline {
  const out: number[] = [];
  geoPath(projection, {
    moveTo: (x: number, y: number) => void out.push(Number.NaN, 0, x, y),
    lineTo: (x: number, y: number) => void out.push(x, y),
    closePath: () => void out.push(Number.NaN, 1),
    arc: () => undefined,
  } as unknown as CanvasRenderingContext2D)(object);
  return Float32Array.from(out);
}

function trace(ctx: CanvasPath, o: Outline): void {
  for (let i = 0; i < o.length; i += 2) {
    if (Number.isNaN(o[i])) {
      if (o[i + 1] === 0) {
        ctx.moveTo(o[i + 2], o[i + 3]);
        i += 2;
      } else ctx.closePath();
    } else ctx.lineTo(o[i], o[i + 1]);
  }
}

/**
 * The globe's projection at a turn (a multiple of 4°). Its outlines are
 * traced without adaptive resampling: the outline's points lie a degree or
 * two apart, a fraction of a pixel at this radius, and resampling them
 * cost several times the projection itself.
 */
export function globeProjection(turned: number): GeoProjection {
  return geoOrthographic().scale(RADIUS).translate([CX, CY]).clipAngle(90).rotate([-turned, TILT, 0]).precision(0);
}

/** What one turn draws inside the globe's clip: the graticule, the land and its dots. */
interface TurnPaths {
  graticule: Path2D;
  land: Path2D | null;
  dots: { light: number; path: Path2D }[];
}

function pathOf(o: Outline): Path2D {
  const path = new Path2D();
  trace(path, o);
  return path;
}

function turnPaths(projection: GeoProjection, turned: number, land: LandDots): TurnPaths {
  const dots = land.state === "ready" ? dotLayers(land.dots, projection, turned) : [];
  return {
    graticule: pathOf(outlineOf(projection, geoGraticule10())),
    land: land.state === "ready" ? pathOf(outlineOf(projection, land.land)) : null,
    dots: dots.map((layer) => {
      const path = new Path2D();
      for (let i = 0; i < layer.at.length; i += 2) {
        path.moveTo(layer.at[i] + layer.radius, layer.at[i + 1]);
        path.arc(layer.at[i], layer.at[i + 1], layer.radius, 0, 2 * Math.PI);
      }
      return { light: layer.light, path };
    }),
  };
}

/** A length in view box units, for the HTML the globe is drawn with (--u is one unit). */
const u = (v: number) => `calc(var(--u) * ${fmt(v)})`;
const place = (x: number, y: number, w: number, h: number) => ({ left: u(x), top: u(y), width: u(w), height: u(h) });

/** The globe's clip, a circle squashed like the globe: what turns lies inside its box. */
const CLIP_R = 46.5;
const CLIP_X = CX - CLIP_R;
const CLIP_Y = CY - CLIP_R * SQUASH;
const CLIP_W = 2 * CLIP_R;
const CLIP_BOX = place(CLIP_X, CLIP_Y, CLIP_W, CLIP_W * SQUASH);

/**
 * One turn of the globe inside its clip, drawn on a canvas of the clip's
 * box: the graticule, the land and the land dots, squashed. The glow and
 * the sphere under them never move and are drawn by the page.
 */
function drawTurn(ctx: CanvasRenderingContext2D, scale: number, paths: TurnPaths): void {
  ctx.setTransform(scale, 0, 0, scale * SQUASH, -CLIP_X * scale, -CLIP_Y * scale + CY * (1 - SQUASH) * scale);
  ctx.beginPath();
  ctx.arc(CX, CY, CLIP_R, 0, 2 * Math.PI);
  ctx.clip();
  ctx.strokeStyle = "rgba(148, 163, 184, 0.15)";
  ctx.lineWidth = 0.45;
  ctx.stroke(paths.graticule);
  if (paths.land) {
    ctx.fillStyle = "rgba(45, 212, 191, 0.18)";
    ctx.fill(paths.land);
    ctx.strokeStyle = "rgba(94, 234, 212, 0.4)";
    ctx.lineWidth = 0.6;
    ctx.stroke(paths.land);
  }
  for (const layer of paths.dots) {
    ctx.fillStyle = `rgba(45, 212, 191, ${fmt(0.4 + layer.light * 0.55)})`;
    ctx.fill(layer.path);
  }
}

/** The pictures of the turns drawn so far, for one outline and one size. */
interface Turns {
  land: LandDots;
  size: string;
  urls: Map<number, string>;
  drawing: Set<number>;
  /** Counts the outlines and sizes given up: a picture drawn for one of them is not kept. */
  generation: number;
  /** The turn shown last, kept on screen while the next one is drawn. */
  shown: number | null;
}

function forget(t: Turns): void {
  for (const url of t.urls.values()) URL.revokeObjectURL(url);
  t.urls.clear();
  t.drawing.clear();
  t.shown = null;
  t.generation += 1;
}

/**
 * The turning part of the globe: one picture per turn, stacked, the one of
 * the moment shown. A turn is drawn on a canvas once and kept as an image;
 * when it comes round again only which picture is shown changes. The web
 * engine draws a style change once, where a canvas or an SVG that changes
 * keeps its display link ticking for a third of a second after, longer than
 * the wait between two turns, and so for good: a canvas drawn at each turn
 * cost the program twice the CPU and three times the wake-ups. The
 * pictures cover only the clip, the part that turns, so a turn repaints
 * that much. The turns come round again, 90 of them a revolution at most.
 */
function GlobeTurns({ turned, land }: { turned: number; land: LandDots }) {
  const box = useRef<HTMLDivElement>(null);
  const kept = useRef<Turns>({ land, size: "", urls: new Map(), drawing: new Set(), shown: null, generation: 0 });
  const [, drew] = useState(0);
  const key = ((turned % 360) + 360) % 360;
  const t = kept.current;
  const shown = t.urls.has(key) ? key : t.shown;

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(el.clientWidth * ratio);
    const h = Math.round(el.clientHeight * ratio);
    if (w === 0 || h === 0) return;
    const size = `${w}x${h}`;
    if (t.land !== land || t.size !== size) {
      forget(t);
      t.land = land;
      t.size = size;
    }
    if (t.urls.has(key)) {
      t.shown = key;
      return;
    }
    if (t.drawing.has(key)) return;
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    drawTurn(ctx, w / CLIP_W, turnPaths(globeProjection(key), key, land));
    t.drawing.add(key);
    const generation = t.generation;
    canvas.toBlob((blob) => {
      if (generation !== t.generation) return;
      t.drawing.delete(key);
      if (!blob) return;
      t.urls.set(key, URL.createObjectURL(blob));
      t.shown = key;
      drew((n) => n + 1);
    });
  }, [key, land, t]);

  // Not an effect: Preact runs those on a display frame, which the turns never ask for.
  useLayoutEffect(() => () => forget(t), [t]);

  return (
    <div ref={box} class="wg-globe-turns" style={CLIP_BOX} aria-hidden="true">
      {[...t.urls].map(([turn, url]) => (
        <img key={turn} src={url} alt="" class={turn === shown ? "wg-globe-turn shown" : "wg-globe-turn"} data-turn={turn} />
      ))}
    </div>
  );
}

/**
 * The marker, its halo and the arrow, in HTML over the turns: they move
 * with each turn, and a moved HTML box is a style change, drawn once.
 */
function MarkerAndArrow({ arrow, halo }: { arrow: Arrow; halo: (el: Element | null) => void }) {
  const [mx, my] = arrow.marker;
  const [sx, sy] = arrow.start;
  const [tx, ty] = arrow.tip;
  const length = Math.hypot(tx - sx, ty - sy);
  const angle = Math.atan2(ty - sy, tx - sx);
  return (
    <>
      <div class="wg-globe-marker" style={CLIP_BOX}>
        <div class="wg-globe-halo" ref={halo} style={place(mx - CLIP_X - 7, my - CLIP_Y - 7 * SQUASH, 14, 14 * SQUASH)} />
        <div class="wg-globe-dot" style={place(mx - CLIP_X - 2.9, my - CLIP_Y - 2.9 * SQUASH, 5.8, 5.8 * SQUASH)} />
      </div>
      <div class="wg-globe-arrow">
        <div class="wg-globe-arrow-line"
          style={{ ...place(sx - 0.55, sy - 0.55, length + 1.1, 1.1), transform: `rotate(${fmt(angle)}rad)` }} />
        <div class="wg-globe-arrow-head"
          style={{ clipPath: `polygon(${arrow.head.map(([x, y]) => `${u(x)} ${u(y)}`).join(", ")})` }} />
        <div class="wg-globe-arrow-end" style={place(mx - 1.7, my - 1.7, 3.4, 3.4)} />
      </div>
    </>
  );
}

export function IpGlobeWidget() {
  const info = useWidgetPoll(() => getNetworkAddresses(), POLL_MS.ipglobe);
  const halo = useHeldSteps(PULSE_MS, HALO_STEPS);
  const land = useLandDots();
  const rotation = useSpin();
  const turned = Math.round(rotation / 4) * 4;
  const projection = useMemo(() => globeProjection(turned), [turned]);
  const target = globeTarget(info);
  const marker = target ? projection([target[0], target[1]]) : null;
  const arrow = marker ? arrowTo([marker[0], marker[1]]) : null;
  const flag = info?.countryCode ? `${countryFlag(info.countryCode)} ` : "";

  return (
    <div class="wg-globe">
      <div class="wg-globe-box">
        <div class="wg-globe-view">
          <div class="wg-globe-glow" style={place(CX - 54, CY - 54 * SQUASH, 108, 108 * SQUASH)} />
          <div class="wg-globe-sphere" style={place(CX - RADIUS, CY - RADIUS * SQUASH, 2 * RADIUS, 2 * RADIUS * SQUASH)} />
          <GlobeTurns turned={turned} land={land} />
          {arrow ? <MarkerAndArrow arrow={arrow} halo={halo} /> : null}
          <svg class="wg-globe-svg" viewBox="0 0 200 112" role="img" aria-label="Globe with the public address's location">
            <ellipse cx={CX} cy={CY} rx={47} ry={47 * SQUASH} fill="none" stroke="#2dd4bf" stroke-opacity="0.35" stroke-width="1.15" />
            {land.state !== "ready" ? (
              <text x={CX} y={CY} text-anchor="middle" dominant-baseline="middle" font-size="6" fill="#8b9bb3">
                {land.state === "loading" ? "Loading continents…" : "Map data unavailable"}
              </text>
            ) : null}
          </svg>
        </div>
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
