// Sample rows the Connections and Applications pages show when the native
// core cannot be reached at all. Ages count back from when this module loaded.
import type { AppSummary, ConnectionRecord } from "../bridge/types";

const loadedAt = Date.now();

interface SampleApp {
  processName: string;
  pid: number;
  executablePath: string;
  publisher: string;
  topHost: string;
}

export const SAMPLE_APPS = {
  browser: {
    processName: "firefox.exe", pid: 8412,
    executablePath: "C:\\Program Files\\Mozilla Firefox\\firefox.exe",
    publisher: "Mozilla Corporation", topHost: "www.google.com",
  },
  chat: {
    processName: "Discord.exe", pid: 10244,
    executablePath: "C:\\Users\\demo\\AppData\\Local\\Discord\\app-1.0.9040\\Discord.exe",
    publisher: "Discord Inc.", topHost: "gateway.discord.gg",
  },
  game: {
    processName: "steam.exe", pid: 6120,
    executablePath: "C:\\Program Files (x86)\\Steam\\steam.exe",
    publisher: "Valve Corp.", topHost: "cdn.steamstatic.com",
  },
  editor: {
    processName: "Code.exe", pid: 11876,
    executablePath: "C:\\Users\\demo\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe",
    publisher: "Microsoft Corporation", topHost: "marketplace.visualstudio.com",
  },
  svchost: {
    processName: "svchost.exe", pid: 1432,
    executablePath: "C:\\Windows\\System32\\svchost.exe",
    publisher: "Microsoft Windows", topHost: "mdns.local",
  },
  unknown: {
    processName: "unknown.exe", pid: 13390,
    executablePath: "C:\\Users\\demo\\Downloads\\unknown.exe",
    publisher: "UNKNOWN", topHost: "185.x.x.x",
  },
} satisfies Record<string, SampleApp>;

const conn = (
  id: string, ageS: number, app: SampleApp, localPort: number, remoteIp: string, remotePort: number,
  protocol: "TCP" | "UDP", direction: "outbound" | "inbound", bytesSent: number, bytesReceived: number,
  domain: string | null, country: string, threatScore: number, localIp = "192.168.1.42",
): ConnectionRecord => ({
  id, timestamp: loadedAt - ageS * 1000, pid: app.pid, processName: app.processName,
  executablePath: app.executablePath, localIp, localPort, remoteIp, remotePort, protocol, direction,
  bytesSent, bytesReceived, domain, country, threatScore,
});

const A = SAMPLE_APPS;
export const SAMPLE_CONNECTIONS: readonly ConnectionRecord[] = [
  conn("c1", 12, A.browser, 52144, "142.250.74.36", 443, "TCP", "outbound", 48_200, 1_240_000, "www.google.com", "US", 5),
  conn("c2", 28, A.browser, 52190, "142.250.74.99", 443, "TCP", "outbound", 12_400, 880_000, "fonts.gstatic.com", "US", 6),
  conn("c3", 45, A.chat, 49822, "162.159.135.232", 443, "TCP", "outbound", 220_000, 410_000, "gateway.discord.gg", "US", 10),
  conn("c4", 60, A.game, 27036, "23.62.99.40", 443, "TCP", "outbound", 8_400, 52_000_000, "cdn.steamstatic.com", "NL", 8),
  conn("c5", 90, A.editor, 55301, "13.107.42.18", 443, "TCP", "outbound", 95_000, 310_000, "marketplace.visualstudio.com", "US", 14),
  conn("c6", 110, A.svchost, 5353, "224.0.0.251", 5353, "UDP", "outbound", 1_200, 800, "mdns.local", "LAN", 3),
  conn("c7", 130, A.unknown, 49152, "185.220.101.47", 443, "TCP", "outbound", 18_400_000, 920_000, null, "NL", 87),
  conn("c8", 150, A.browser, 52210, "1.1.1.1", 53, "UDP", "outbound", 120, 180, "one.one.one.one", "AU", 4),
  conn("c9", 180, A.unknown, 49188, "185.220.101.47", 8443, "TCP", "outbound", 420_000, 12_000, null, "NL", 91),
  conn("c10", 210, A.chat, 6463, "192.168.1.42", 6463, "TCP", "inbound", 2_400, 1_800, "localhost-rpc", "LAN", 18, "0.0.0.0"),
];

export interface SampleAppSummary extends AppSummary {
  signature: "valid" | "unsigned";
  publisher: string;
}

const app = (
  a: SampleApp, signature: "valid" | "unsigned", downloadBytes: number, uploadBytes: number, connections: number,
  country: string, action: "allow" | "ask", firstSeenAgoMs: number, threatScore: number,
): SampleAppSummary => ({
  id: a.processName.toLowerCase().replace(/\.exe$/, ""), processName: a.processName, pid: a.pid,
  executablePath: a.executablePath, connections, topHost: a.topHost, country, threatScore, downloadBytes,
  uploadBytes, firstSeen: loadedAt - firstSeenAgoMs, inboundAction: action, outboundAction: action,
  signature, publisher: a.publisher,
});

const HOUR = 3_600_000;
export const SAMPLE_APPLICATIONS: readonly SampleAppSummary[] = [
  app(A.browser, "valid", 1_842_110_000, 96_400_000, 48, "US", "allow", 6 * HOUR, 8),
  app(A.chat, "valid", 412_000_000, 88_200_000, 12, "US", "allow", 4 * HOUR, 12),
  app(A.game, "valid", 2_105_000_000, 14_800_000, 9, "NL", "allow", 3 * HOUR, 10),
  app(A.editor, "valid", 86_500_000, 21_300_000, 16, "US", "allow", 2 * HOUR, 15),
  app(A.svchost, "valid", 22_400_000, 8_100_000, 7, "US", "allow", 12 * HOUR, 5),
  app(A.unknown, "unsigned", 4_200_000, 18_900_000, 3, "NL", "ask", 20 * 60_000, 82),
];
