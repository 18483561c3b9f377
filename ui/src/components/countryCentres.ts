// Where a country's marker stands on the maps: one point per country code,
// (longitude, latitude) in whole degrees, near the middle of its land.

export type LonLat = readonly [lon: number, lat: number];

const CENTRES: Readonly<Record<string, LonLat>> = {
  US: [-98, 39], CA: [-106, 56], MX: [-102, 23], BR: [-51, -10],
  AR: [-64, -34], CL: [-71, -33], CO: [-74, 4], PE: [-75, -10],
  GB: [-2, 54], IE: [-8, 53], FR: [2, 46], DE: [10, 51],
  NL: [5, 52], BE: [4, 50], LU: [6, 50], CH: [8, 47],
  AT: [14, 47], IT: [12, 42], ES: [-4, 40], PT: [-8, 39],
  PL: [19, 52], SE: [15, 62], NO: [10, 64], FI: [26, 64],
  DK: [10, 56], CZ: [15, 50], RO: [25, 46], HU: [19, 47],
  GR: [22, 39], TR: [35, 39], RU: [100, 60], UA: [32, 49],
  IL: [35, 31], AE: [54, 24], SA: [45, 24], EG: [30, 26],
  ZA: [25, -29], NG: [8, 10], KE: [38, 1], IN: [78, 22],
  PK: [69, 30], BD: [90, 24], CN: [105, 35], HK: [114, 22],
  TW: [121, 24], JP: [138, 36], KR: [128, 36], SG: [104, 1],
  MY: [102, 4], TH: [101, 15], VN: [108, 14], ID: [118, -2],
  PH: [122, 12], AU: [134, -25], NZ: [174, -41],
};

/** The centre of a two-letter country code (any letter case); null for "LO", "—" and unknown codes. */
export function countryCentre(code: string | null | undefined): LonLat | null {
  if (!code || code.length !== 2) return null;
  return Object.hasOwn(CENTRES, code.toUpperCase()) ? CENTRES[code.toUpperCase()] : null;
}
