// How every view turns a failed call into text: a failure of the bridge
// itself (an Error) shows its message; a command's own error text follows
// the fallback of the place that asked, so the user learns why.
// A fallback that ends with a development hint takes the reason before the
// hint, so the reason reads as the failure's own and not as the hint's.
export function errorText(e: unknown, fallback: string, hint?: string): string {
  if (e instanceof Error) return e.message;
  const reason = typeof e === "string" ? e.trim() : "";
  const text = reason ? `${fallback}: ${reason}` : fallback;
  return hint ? `${text} — ${hint}` : text;
}

/** The command that starts the program from its sources with its native side, named by the development hints. */
export const DEV_COMMAND = "scripts/run";

/** The development hint that ends the fallbacks of the pages that need the native side. */
export const NATIVE_HINT = `start the program with its native side: ${DEV_COMMAND}`;
