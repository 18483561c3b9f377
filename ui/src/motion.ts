// Nothing moves in a hidden window (minimised, hidden to the tray, a widget
// window taken off the desktop): while the document is hidden its html
// element carries HIDDEN_CLASS, under which the style sheet holds every
// animation where it stands, so an endless one costs no frames there.

export const HIDDEN_CLASS = "pelvorn-hidden";

/** Keeps HIDDEN_CLASS on `doc`'s html element while `doc` is hidden; answers the function that stops it. */
export function pauseMotionWhileHidden(doc: Document): () => void {
  const mark = () => doc.documentElement.classList.toggle(HIDDEN_CLASS, doc.hidden);
  mark();
  doc.addEventListener("visibilitychange", mark);
  return () => doc.removeEventListener("visibilitychange", mark);
}
