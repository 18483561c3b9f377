// The world land outline the maps draw: a TopoJSON topology served with the
// page, whose object "land" is decoded to geographic polygons.
import type { FeatureCollection } from "geojson";
import { feature } from "topojson-client";
import type { GeometryCollection, Topology } from "topojson-specification";

export const LAND_ASSET = "/geo/land-110m.json";

export type Land = FeatureCollection;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** Decodes the object "land" of a topology; throws on anything that is not one. */
export function decodeLand(json: unknown): Land {
  if (!isRecord(json) || json.type !== "Topology" || !Array.isArray(json.arcs) || !isRecord(json.objects)) {
    throw new Error("land outline: not a TopoJSON topology");
  }
  const land = json.objects.land;
  if (!isRecord(land) || land.type !== "GeometryCollection" || !Array.isArray(land.geometries)) {
    throw new Error('land outline: no geometry collection "land"');
  }
  return feature(json as unknown as Topology, land as unknown as GeometryCollection);
}

/** Fetches and decodes the land asset; an answer that is not successful fails with "HTTP {status}". */
export async function fetchLand(): Promise<Land> {
  const res = await fetch(LAND_ASSET);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return decodeLand(await res.json());
}
