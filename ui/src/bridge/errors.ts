// How every view turns a failed call into text: a failure of the bridge
// itself (an Error) shows its message; a command's own error text follows
// the fallback of the place that asked, so the user learns why.
export function errorText(e: unknown, fallback: string): string {
  if (e instanceof Error) return e.message;
  const reason = typeof e === "string" ? e.trim() : "";
  return reason ? `${fallback}: ${reason}` : fallback;
}

/** The command that starts the program from its sources with its native side, named by the development hints. */
export const DEV_COMMAND = "scripts/run";
