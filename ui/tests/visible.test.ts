import { describe, expect, test } from "vitest";
import { visiblePieces, visibleText } from "../src/visible";

// Each case: a name as the system reports it, and how the page shows it.
const CASES: [string, string, string][] = [
  ["plain", "chrome.exe", "chrome.exe"],
  ["Windows path", "C:\\Program Files\\nodejs\\x64\\node.exe", "C:\\Program Files\\nodejs\\x64\\node.exe"],
  ["two spaces", "name with  spaces.exe", "name with  spaces.exe"],
  ["letters and emoji", "Spaß & Ünïcødé 📡", "Spaß & Ünïcødé 📡"],
  ["Hebrew", "תוכנה", "תוכנה"],
  ["line feed, tab, CR", "ev\nil\tx\r", "ev\\nil\\tx\\r"],
  ["ESC and NUL", "\u001b[31mred\u0000", "\\x1b[31mred\\x00"],
  ["DEL", "del\u007f", "del\\x7f"],
  ["C1 controls", "a\u0085b\u009b31m", "aU+0085bU+009B31m"],
  ["separators", "a\u2028b\u2029", "aU+2028bU+2029"],
  ["RLO", "\u202eexe.tsohcvs", "U+202Eexe.tsohcvs"],
  ["embeddings and overrides", "\u202a\u202b\u202c\u202d", "U+202AU+202BU+202CU+202D"],
  ["isolates", "\u2066a\u2067b\u2068c\u2069", "U+2066aU+2067bU+2068cU+2069"],
  ["marks", "\u200e\u200f\u061c", "U+200EU+200FU+061C"],
  ["zero-width", "sv\u200bchost\u200c\u200d\u2060", "svU+200BchostU+200CU+200DU+2060"],
  ["BOM", "\ufeffapp", "U+FEFFapp"],
  ["lone surrogate", "a\ud800b", "aU+D800b"],
  ["replacement character stays", "caf\ufffd", "caf\ufffd"],
];

describe("visibleText", () => {
  test.each(CASES)("%s", (_what, name, shown) => {
    expect(visibleText(name)).toBe(shown);
    // Made visible once (as the native side does), a text reads the same again.
    expect(visibleText(shown)).toBe(shown);
  });

  test("an absent name is empty", () => {
    expect(visibleText(null)).toBe("");
    expect(visibleText(undefined)).toBe("");
  });
});

describe("visiblePieces", () => {
  test("marks each written-out character as a piece of its own", () => {
    expect(visiblePieces("good\u202egpj.exe\n")).toEqual([
      { text: "good", hidden: false },
      { text: "U+202E", hidden: true },
      { text: "gpj.exe", hidden: false },
      { text: "\\n", hidden: true },
    ]);
    expect(visiblePieces("")).toEqual([]);
  });

  test("a literal escape in a name is plain text, not a hidden character", () => {
    expect(visiblePieces("C:\\new\\U+202E")).toEqual([{ text: "C:\\new\\U+202E", hidden: false }]);
  });
});
