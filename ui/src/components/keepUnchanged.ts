// A poll answers with new objects every time, even for rows that did not
// change, and a memoised row redraws whenever its object is new. Keeping
// the last answer's object wherever the content is the same makes a poll
// cost what changed: unchanged rows are skipped, and an answer equal to the
// last one is the last list itself, which draws nothing at all.

/** Whether two answers of the JSON bridge hold the same values (plain objects, arrays, primitives). */
export function sameContent(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((v, i) => sameContent(v, other[i]));
  }
  const ka = Object.keys(a);
  const other = b as Record<string, unknown>;
  if (ka.length !== Object.keys(other).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(other, k) && sameContent((a as Record<string, unknown>)[k], other[k]));
}

/**
 * `next` with each row replaced by the row of `previous` that has the same
 * key and the same content; `previous` itself when every row is kept in the
 * same order.
 */
export function keepUnchanged<T>(previous: readonly T[], next: readonly T[], key: (row: T) => string): T[] {
  if (previous.length === 0) return next as T[];
  const before = new Map<string, T>();
  for (const row of previous) before.set(key(row), row);
  let all = previous.length === next.length;
  const kept = next.map((row, i) => {
    const old = before.get(key(row));
    if (old !== undefined && sameContent(old, row)) {
      if (old !== previous[i]) all = false;
      return old;
    }
    all = false;
    return row;
  });
  return all ? (previous as T[]) : kept;
}
