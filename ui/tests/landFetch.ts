// The land outline as the maps fetch it, answered by the test: a tiny
// topology (one 10° square off the coast of Africa) or a failure.
import { vi } from "vitest";

export const SQUARE_TOPOLOGY = {
  type: "Topology",
  transform: { scale: [1, 1], translate: [0, 0] },
  // Clockwise in longitude/latitude, so the square is the land and not the rest of the sphere.
  arcs: [[[0, 0], [0, 10], [10, 0], [0, -10], [-10, 0]]],
  objects: { land: { type: "GeometryCollection", geometries: [{ type: "MultiPolygon", arcs: [[[0]]] }] } },
};

export type LandAnswer = { status: number; body?: unknown } | Error;

/** Replaces fetch for the test; returns the mock to read the requested addresses from. */
export function stubLandFetch(answer: LandAnswer = { status: 200, body: SQUARE_TOPOLOGY }) {
  const fetch = vi.fn(async (_url: string) => {
    if (answer instanceof Error) throw answer;
    return { ok: answer.status >= 200 && answer.status < 300, status: answer.status, json: async () => answer.body };
  });
  vi.stubGlobal("fetch", fetch);
  return fetch;
}
