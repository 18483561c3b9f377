// The World Map widget: the destination countries on the shared world map,
// with a caption naming the chosen, hovered or busiest one.
import { useState } from "preact/hooks";
import { getGeoSummary } from "../bridge/commands";
import type { CountryStat } from "../bridge/types";
import { WorldMap } from "../components/WorldMap";
import { countryFlag } from "../format";
import { POLL_MS } from "./views";
import { useWidgetPoll } from "./usePoll";

/** The caption for the selected, else the hovered, else the first country. */
export function mapCaption(rows: readonly CountryStat[], selected: string | null, hovered: string | null): string {
  const name = selected ?? hovered ?? rows[0]?.country ?? null;
  const row = rows.find((r) => r.country === name);
  if (!row) return "Waiting for destinations…";
  return `${countryFlag(row.countryCode)} ${row.country} · ${row.connectionCount} · ${row.domainCount} domains`;
}

export function WorldMapWidget() {
  const rows = useWidgetPoll(() => getGeoSummary(30), POLL_MS.worldmap) ?? [];
  const [selected, setSelected] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  return (
    <div class="wg-map">
      <WorldMap rows={rows} selected={selected} hovered={hovered}
        onSelect={(c) => setSelected((s) => (s === c ? null : c))} onHover={setHovered} />
      <div class="wg-map-caption" data-testid="caption">{mapCaption(rows, selected, hovered)}</div>
    </div>
  );
}
