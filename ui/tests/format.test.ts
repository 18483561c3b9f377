import { describe, expect, it } from "vitest";
import {
  countryCodeFor, countryFlag, dnsDisplayName, formatBytes, formatRelativeTime, isEnforced, ruleLabel, ruleState,
  threatTone,
} from "../src/format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"], [-5, "0 B"], [Number.NaN, "0 B"], [Number.POSITIVE_INFINITY, "0 B"],
    [512, "512 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"], [153_600, "150 KB"],
    [120 * 1024 * 1024, "120 MB"], [2048 * 1024 ** 4, "2048 TB"],
  ])("%s -> %s", (n, text) => expect(formatBytes(n)).toBe(text));
  it("uses the decimals asked for below 100", () => expect(formatBytes(1536, 2)).toBe("1.50 KB"));
});

describe("formatRelativeTime", () => {
  const now = 10_000_000_000;
  it.each([
    [-60_000, "just now"], [0, "just now"], [44_000, "just now"], [45_000, "0m ago"], [59 * 60_000, "59m ago"],
    [60 * 60_000, "1h ago"], [47 * 3_600_000, "47h ago"], [48 * 3_600_000, "2d ago"],
  ])("age %s ms -> %s", (age, text) => expect(formatRelativeTime(now - age, now)).toBe(text));
});

describe("countryFlag and countryCodeFor", () => {
  it.each([
    ["us", "🇺🇸"], ["DE", "🇩🇪"], ["LO", "⌂"], ["lo", "⌂"], ["—", "⌂"], ["", "⌂"], ["USA", "⌂"], [null, "⌂"],
  ])("flag of %s is %s", (code, flag) => expect(countryFlag(code)).toBe(flag));
  it.each([
    [null, "—"], ["", "—"], ["gb", "GB"], ["South Korea", "KR"], ["LOCAL", "LO"], ["Atlantis", "—"],
  ])("code of %s is %s", (name, code) => expect(countryCodeFor(name)).toBe(code));
});

describe("dnsDisplayName", () => {
  it.each([
    [" example.com. ", "93.184.216.34", "example.com"],
    ["a.b.c..", "93.184.216.34", "a.b.c."],
    ["   ", "93.184.216.34", null],
    ["10.0.0.1", "93.184.216.34", null],
    ["1234.1.1.1", "93.184.216.34", "1234.1.1.1"],
    ["fe80::1", "93.184.216.34", null],
    // holds both ":" and ".", so only the match with the row's address hides it
    ["::ffff:93.184.216.34", "::ffff:93.184.216.34", null],
    ["::ffff:93.184.216.34", "93.184.216.34", "::ffff:93.184.216.34"],
  ])("%s (address %s) -> %s", (domain, remoteIp, name) => expect(dnsDisplayName({ domain, remoteIp })).toBe(name));
});

describe("firewall helpers", () => {
  it.each([
    [{ syncState: "synced", message: "3 rules applied" }, true],
    [{ syncState: "synced", message: "Apply FAILED for 1 rule" }, false],
    [{ syncState: "synced", message: "No rules applied" }, false],
    [{ syncState: "dryRun", message: "ok" }, false],
  ] as const)("isEnforced(%o) is %s", (r, want) => expect(isEnforced(r)).toBe(want));

  it.each([
    ["allow", "block", "blocked"], ["ask", "block", "blocked"], ["ask", "allow", "ask"], [null, undefined, "allowed"],
  ] as const)("ruleState(%s, %s) is %s", (i, o, s) => expect(ruleState(i, o)).toBe(s));
  it("labels a missing rule as the default", () => {
    expect(ruleLabel(null)).toBe("Default (no custom rule)");
    expect(ruleLabel({ inbound: "allow", outbound: "ask" })).toBe("Ask to connect");
  });
  it.each([[80, "danger"], [79, "warning"], [40, "warning"], [39, "muted"], [20, "muted"], [19, "success"]] as const)(
    "threatTone(%s) is %s", (score, tone) => expect(threatTone(score)).toBe(tone));
});
