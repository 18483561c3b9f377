// The small charts and figures the widget views share.
import { useId } from "preact/hooks";

export type Trend = "up" | "down" | "flat";

/** Compares the average of a series' second half with its first half's. */
export function trendOf(series: readonly number[]): Trend {
  const n = series.length;
  if (n < 4) return "flat";
  const half = Math.floor(n / 2);
  const avg = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const first = avg(series.slice(0, half));
  const second = avg(series.slice(half));
  const threshold = Math.max(first * 0.08, 1);
  if (second - first > threshold) return "up";
  if (first - second > threshold) return "down";
  return "flat";
}

export function formatWidgetRate(bytesPerSecond: number): string {
  const v = Number.isFinite(bytesPerSecond) ? bytesPerSecond : 0;
  if (v < 1024) return `${v.toFixed(0)} B/s`;
  if (v < 1024 * 1024) return `${(v / 1024).toFixed(1)} KB/s`;
  return `${(v / (1024 * 1024)).toFixed(2)} MB/s`;
}

const GPU_PREFIXES = ["NVIDIA GeForce ", "AMD Radeon ", "Intel(R) "];

/** The adapter name without its maker's prefixes, cut to 28 characters. */
export function shortGpuName(name: string): string {
  let out = name;
  for (const prefix of GPU_PREFIXES) {
    const at = out.toLowerCase().indexOf(prefix.toLowerCase());
    if (at >= 0) out = out.slice(0, at) + out.slice(at + prefix.length);
  }
  return [...out].slice(0, 28).join("");
}

/** The points of one series on the 100 × 100 box, scaled to `top`. */
export function chartPoints(series: readonly number[], top: number): [number, number][] {
  const n = series.length;
  return series.map((v, i) => [n <= 1 ? 0 : (i / (n - 1)) * 100, 100 - ((v || 0) / top) * 88 - 6]);
}

const DEFAULT_COLOURS = ["#2dd4bf", "#818cf8"];
const fmt = (v: number) => +v.toFixed(2);

/** One or two series as filled areas with lines, stretched to the box. */
export function AreaChart({ series, colours = DEFAULT_COLOURS, height }: {
  series: readonly (readonly number[])[];
  colours?: readonly string[];
  height: number;
}) {
  const id = useId();
  const top = Math.max(1, ...series.flat().filter(Number.isFinite));
  return (
    <svg class="pelvorn-widget-chart" viewBox="0 0 100 100" preserveAspectRatio="none" style={{ height: `${height}px` }}>
      {series.map((values, s) => {
        if (values.length <= 1) return null;
        const colour = colours[s] ?? DEFAULT_COLOURS[s % 2];
        const pts = chartPoints(values, top);
        const line = pts.map(([x, y], i) => `${i === 0 ? "M" : "L"}${fmt(x)},${fmt(y)}`).join(" ");
        const area = `${line} L${fmt(pts[pts.length - 1][0])},100 L${fmt(pts[0][0])},100 Z`;
        return (
          <g key={s} data-series={s}>
            <defs>
              <linearGradient id={`${id}-${s}`} x1="0" y1="0" x2="0" y2="1">
                <stop offset="0%" stop-color={colour} stop-opacity={s === 0 ? 0.42 : 0.38} />
                <stop offset="100%" stop-color={colour} stop-opacity="0" />
              </linearGradient>
            </defs>
            <path d={area} fill={`url(#${id}-${s})`} />
            <path d={line} fill="none" stroke={colour} stroke-width="2.2" stroke-linejoin="round" stroke-linecap="round"
              vector-effect="non-scaling-stroke" />
          </g>
        );
      })}
    </svg>
  );
}

export const Sparkline = ({ series, kind }: { series: readonly number[]; kind: "download" | "upload" }) => (
  <AreaChart series={[series]} colours={[kind === "download" ? "#2dd4bf" : "#a78bfa"]} height={56} />
);

const ARROWS: Readonly<Record<Trend, string>> = { up: "↑", down: "↓", flat: "→" };

/** An arrow and a word: `words` names the trend (up, down, flat) in the view's terms. */
export function TrendBadge({ trend, words }: { trend: Trend; words: Readonly<Record<Trend, string>> | string }) {
  const word = typeof words === "string" ? words : words[trend];
  return (
    <span class={`pelvorn-trend ${trend}`} data-trend={trend}>
      {ARROWS[trend]} {word}
    </span>
  );
}
