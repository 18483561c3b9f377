// The download and upload rate series the Dashboard and Traffic charts
// draw: their line paths and the SVG that fills, grids and strokes them.

import type { TrafficSample } from "../bridge/types";

/** Width of every rate chart's view box. */
export const CHART_WIDTH = 1000;

/**
 * The line of one rate across the chart: samples evenly spaced over the
 * width, `scale` at the top and 0 at `baseline`; one sample is a flat line,
 * none an empty path.
 */
export function ratePath(
  samples: readonly TrafficSample[],
  pick: (s: TrafficSample) => number,
  scale: number,
  baseline: number,
): string {
  const y = (s: TrafficSample) => +(baseline - ((pick(s) || 0) / scale) * baseline).toFixed(2);
  if (samples.length === 0) return "";
  if (samples.length === 1) return `M0,${y(samples[0])} L${CHART_WIDTH},${y(samples[0])}`;
  const last = samples.length - 1;
  return samples.map((s, i) => `${i === 0 ? "M" : "L"}${+((i / last) * CHART_WIDTH).toFixed(2)},${y(s)}`).join(" ");
}

interface RateSeriesProps {
  /** Prefix of the gradient ids, unique within the page. */
  id: string;
  /** Height of the view box: the grid lines sit at its quarters. */
  height: number;
  /** Where the filled areas close, as in `ratePath`. */
  baseline: number;
  download: string;
  upload: string;
  roundJoins?: boolean;
}

/** Gradients, grid, filled areas and the two lines, for inside an <svg>. */
export function RateSeries({ id, height, baseline, download, upload, roundJoins = false }: RateSeriesProps) {
  const area = (d: string) => (d ? `${d} L${CHART_WIDTH},${baseline} L0,${baseline} Z` : "");
  const join = roundJoins ? "round" : undefined;
  return (
    <>
      <defs>
        <linearGradient id={`${id}-dl`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stop-color="#60a5fa" stop-opacity="0.35" />
          <stop offset="100%" stop-color="#60a5fa" stop-opacity="0.02" />
        </linearGradient>
        <linearGradient id={`${id}-ul`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stop-color="#2dd4bf" stop-opacity="0.3" />
          <stop offset="100%" stop-color="#2dd4bf" stop-opacity="0.02" />
        </linearGradient>
      </defs>
      {[0.25, 0.5, 0.75].map((f) => (
        <line key={f} x1="0" x2={CHART_WIDTH} y1={height * f} y2={height * f} stroke="#243247" stroke-width="1" vector-effect="non-scaling-stroke" />
      ))}
      <path d={area(download)} fill={`url(#${id}-dl)`} />
      <path d={area(upload)} fill={`url(#${id}-ul)`} />
      <path data-series="download" d={download} fill="none" stroke="#60a5fa" stroke-width="2" stroke-linejoin={join} vector-effect="non-scaling-stroke" />
      <path data-series="upload" d={upload} fill="none" stroke="#2dd4bf" stroke-width="2" stroke-linejoin={join} vector-effect="non-scaling-stroke" />
    </>
  );
}
