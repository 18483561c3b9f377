// The words a text uses for what belongs to the system the program runs on:
// its firewall, its permission prompt, its service manager, its signature
// check. One table, chosen by the platform the core status names; every
// page and panel takes its words from here, so none speaks of another
// system's parts.
import { useEffect, useState } from "preact/hooks";
import { getCoreStatus } from "./bridge/commands";
import { platformName } from "./format";

export interface PlatformTerms {
  /** "Windows", "Linux"; "the system" while the platform is not known. */
  system: string;
  /** The firewall rules go to: "Windows Firewall". */
  firewall: string;
  /** Its name as a heading: "Windows Firewall". */
  firewallTitle: string;
  /** Its short form, in the page's subtitle: "Windows FW". */
  firewallShort: string;
  /** The prompt that asks the user for administrator rights: "UAC". */
  prompt: string;
  /** The prompt after "Waiting for": "Windows permission prompt (UAC)". */
  promptLong: string;
  /** What the helper registers as: "Windows Service". */
  service: string;
  /** A sentence on starting the service by hand, with its leading space; empty where there is no such tool. */
  serviceManagerHint: string;
  /** The digital-signature section's note. */
  signatureNote: string;
  /** Whether the firewall has network profiles (Domain, Private, Public) to report. */
  profiles: boolean;
}

const WINDOWS: PlatformTerms = {
  system: "Windows",
  firewall: "Windows Firewall",
  firewallTitle: "Windows Firewall",
  firewallShort: "Windows FW",
  prompt: "UAC",
  promptLong: "Windows permission prompt (UAC)",
  service: "Windows Service",
  serviceManagerHint: " Start the service from services.msc if needed.",
  signatureNote:
    "Authenticode via WinVerifyTrust. Publisher from Version Info CompanyName. Cached by path + size/mtime. Online revocation is not checked in this MVP.",
  profiles: true,
};

const LINUX: PlatformTerms = {
  system: "Linux",
  firewall: "the Linux firewall",
  firewallTitle: "Linux firewall",
  firewallShort: "Linux firewall",
  prompt: "pkexec",
  promptLong: "the administrator prompt (pkexec)",
  service: "system service",
  serviceManagerHint: "",
  signatureNote: "Linux has no signature check for executables: every file reads Unknown, and risk scores never count a signature.",
  profiles: false,
};

/** Before the platform is known, and for a platform without a table: words that name no system. */
const NEUTRAL: PlatformTerms = {
  system: "the system",
  firewall: "the system firewall",
  firewallTitle: "System firewall",
  firewallShort: "system firewall",
  prompt: "permission prompt",
  promptLong: "an administrator permission prompt",
  service: "system service",
  serviceManagerHint: "",
  signatureNote: "Publisher from the file's version information. Cached by path + size/mtime.",
  profiles: false,
};

/** The table for a platform name as the core status gives it ("windows", "linux"). */
export function platformTerms(platform: string | null | undefined): PlatformTerms {
  const p = (platform ?? "").trim().toLowerCase();
  if (p === "windows") return WINDOWS;
  if (p === "linux") return LINUX;
  return p ? { ...NEUTRAL, system: platformName(p) } : NEUTRAL;
}

/** A sentence begins with the firewall's name: its first letter made a capital ("The Linux firewall"). */
export const capitalised = (text: string): string => (text ? text[0].toUpperCase() + text.slice(1) : text);

// The platform does not change while the program runs: asked once, shared by every page.
let known: string | null = null;
let asking: Promise<string | null> | null = null;

function askPlatform(): Promise<string | null> {
  if (!asking) {
    asking = getCoreStatus().then(
      (s) => {
        known = typeof s?.platform === "string" ? s.platform : null;
        if (known === null) asking = null;
        return known;
      },
      () => {
        asking = null; // asked again by the next view
        return null;
      },
    );
  }
  return asking;
}

/** For tests: forgets what was learnt. */
export function forgetPlatform(): void {
  known = null;
  asking = null;
}

/** The terms of the platform the program runs on; the neutral words until the core status names it. */
export function usePlatformTerms(): PlatformTerms {
  const [platform, setPlatform] = useState<string | null>(known);
  useEffect(() => {
    if (known !== null) return;
    let live = true;
    void askPlatform().then((p) => live && p !== null && setPlatform(p));
    return () => {
      live = false;
    };
  }, []);
  return platformTerms(platform ?? known);
}
