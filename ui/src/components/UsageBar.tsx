// The bar that shows a share of the traffic.
import type { Tone } from "../format";

/** Drawn width of a usage bar: held in 0..100, a sliver of 1.5 for tiny shares. */
export function usageWidth(percent: number): number {
  const p = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
  return p > 0 && p < 1.5 ? 1.5 : p;
}

export function UsageBar({ percent, tone }: { percent: number; tone?: Tone | null }) {
  const fill = tone === "danger" ? "usage-fill danger" : tone === "muted" ? "usage-fill muted" : "usage-fill";
  return (
    <div class="usage-track">
      <div class={fill} data-testid="usage-fill" style={{ width: `${usageWidth(percent)}%` }} />
    </div>
  );
}
