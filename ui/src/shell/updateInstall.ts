// Whether an update the check reported can be installed, by the rules the
// native installer applies to its address and checksum, so the views show
// the reason instead of an Install button that can only fail.
import type { UpdateCheckResult } from "../bridge/types";

/** Why the installer of `result` would be refused; null when it can be installed. */
export function installRefusal(result: UpdateCheckResult, updateHost: string): string | null {
  const address = result.downloadUrl?.trim();
  if (!address) return "the update names no download";
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return "the download address cannot be read";
  }
  if (url.protocol !== "https:") return "download must be https";
  const host = updateHost.toLowerCase();
  if (url.hostname !== host && url.hostname !== `www.${host}`) return `download host not allowed: ${url.hostname}`;
  if (!url.pathname.toLowerCase().endsWith(".exe")) return "download must be an .exe installer";
  if (!result.sha256?.trim()) return "the update names no sha256 to verify the installer with";
  return null;
}
