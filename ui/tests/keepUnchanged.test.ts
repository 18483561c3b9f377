import { describe, expect, it } from "vitest";
import { keepUnchanged, sameContent } from "../src/components/keepUnchanged";

type Row = { id: string; n: number; tags?: string[] | null; nested?: { a: number } };
const key = (r: Row) => r.id;

describe("keepUnchanged", () => {
  const a = { id: "a", n: 1, tags: ["x"], nested: { a: 1 } };
  const b = { id: "b", n: 2, tags: null };
  const c = { id: "c", n: 3 };

  it("answers the last list itself when every row is the same, in the same order", () => {
    const previous = [a, b, c];
    expect(keepUnchanged(previous, structuredClone(previous), key)).toBe(previous);
  });

  it.each([
    ["one row changed", [a, { ...b, n: 20 }, c], [true, false, true]],
    ["a nested value changed", [{ ...a, nested: { a: 2 } }, b, c], [false, true, true]],
    ["an array changed", [{ ...a, tags: ["x", "y"] }, b, c], [false, true, true]],
    ["a null became a value", [a, { ...b, tags: [] }, c], [true, false, true]],
    ["a field was added", [a, b, { ...c, tags: null }], [true, true, false]],
    ["the order changed", [c, a, b], [true, true, true]],
    ["a row went", [a, c], [true, true]],
    ["a row came", [a, b, { id: "d", n: 4 }, c], [true, true, false, true]],
  ] as const)("%s: unchanged rows keep their object, the others are new", (_name, next, kept) => {
    const previous = [a, b, c];
    const fresh = structuredClone(next) as unknown as Row[];
    const out = keepUnchanged(previous, fresh, key);
    expect(out).not.toBe(previous);
    expect(out).toEqual(fresh);
    expect(out.map((r) => previous.includes(r))).toEqual(kept);
  });

  it("a first answer is taken as it is", () => {
    const next = [a];
    expect(keepUnchanged([], next, key)).toBe(next);
  });

  it("compares values, not shapes that look alike", () => {
    expect(sameContent({ a: undefined }, { b: undefined })).toBe(false);
    expect(sameContent([1, 2], { 0: 1, 1: 2 })).toBe(false);
    expect(sameContent(null, {})).toBe(false);
    expect(sameContent({ a: [1, { b: "x" }] }, { a: [1, { b: "x" }] })).toBe(true);
  });
});
