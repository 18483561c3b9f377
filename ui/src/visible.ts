// How a name from outside is shown: every character that would hide, move
// or forge text is written out, so no name can pass for another.
//
// The native side makes the texts it builds visible itself (an alert's
// title and detail, a sync message, an error): those are shown as they
// come. The name fields of a record (process names, paths, host names) are
// the system's bytes, and this is where they are made visible, once, on
// display. The rule is the native one (src/core/visible_text.hpp): line
// feed, carriage return and tab as "\n", "\r", "\t"; the other C0
// controls and DEL as "\x1b", "\x7f"; C1 controls, line and paragraph
// separators, bidi marks, embeddings, overrides and isolates, zero-width
// and invisible characters, the byte order mark (and a lone surrogate) as
// "U+202E". Backslashes and everything else stay as they are, so a text
// made visible once reads the same when made visible again.

/** A run of a name as shown: its own text, or the written-out form of one hidden character. */
export interface Piece {
  text: string;
  hidden: boolean;
}

/** True for a code point that is written out. */
export function isHidden(cp: number): boolean {
  return (
    cp < 0x20 ||
    (cp >= 0x7f && cp <= 0x9f) ||
    cp === 0x061c ||
    cp === 0x180e ||
    cp === 0xfeff ||
    (cp >= 0x200b && cp <= 0x200f) ||
    (cp >= 0x2028 && cp <= 0x202e) ||
    (cp >= 0x2060 && cp <= 0x206f) ||
    (cp >= 0xd800 && cp <= 0xdfff)
  );
}

const NAMED: Record<number, string> = { 0x0a: "\\n", 0x0d: "\\r", 0x09: "\\t" };

function writtenOut(cp: number): string {
  if (NAMED[cp]) return NAMED[cp];
  if (cp < 0x20 || cp === 0x7f) return `\\x${cp.toString(16).padStart(2, "0")}`;
  return `U+${cp.toString(16).toUpperCase().padStart(4, "0")}`;
}

/** The name in runs of plain text and written-out hidden characters. */
export function visiblePieces(s: string): Piece[] {
  const pieces: Piece[] = [];
  let plain = "";
  // for…of walks code points; a lone surrogate comes as one of its own.
  for (const ch of s) {
    const cp = ch.codePointAt(0) ?? 0;
    if (!isHidden(cp)) {
      plain += ch;
      continue;
    }
    if (plain) pieces.push({ text: plain, hidden: false });
    plain = "";
    pieces.push({ text: writtenOut(cp), hidden: true });
  }
  if (plain) pieces.push({ text: plain, hidden: false });
  return pieces;
}

/** The name as one text, for tooltips, labels and the messages built here. */
export function visibleText(s: string | null | undefined): string {
  return visiblePieces(s ?? "")
    .map((p) => p.text)
    .join("");
}
