import { describe, expect, it } from "vitest";
import { applyRole, documentClasses, effectiveLabel, roleOf } from "../src/role";

const outside = () => {
  throw new Error("not running inside the Pelvorn shell");
};

describe("window role", () => {
  it.each([
    ["main", { role: "main" }, []],
    ["notifications", { role: "overlay" }, ["pelvorn-overlay"]],
    ["widget-traffic", { role: "widget", kind: "traffic" }, ["pelvorn-widget"]],
    ["widget-ipglobe", { role: "widget", kind: "ipglobe" }, ["pelvorn-widget"]],
    ["widget-weather", { role: "main" }, ["pelvorn-widget"]],
    ["widget-", { role: "main" }, ["pelvorn-widget"]],
    ["Notifications", { role: "main" }, []],
  ])("%s", (label, role, classes) => {
    expect(roleOf(label)).toEqual(role);
    expect(documentClasses(label)).toEqual(classes);
  });

  it.each([
    ["#overlay", "notifications"],
    ["#/alerts", "main"],
    ["", "main"],
  ])("outside the shell, fragment %s gives %s", (hash, label) => expect(effectiveLabel(outside, hash)).toBe(label));

  it.each([
    ["widget-traffic", ["pelvorn-widget", "pelvorn-opaque"]],
    ["notifications", ["pelvorn-overlay", "pelvorn-opaque"]],
    ["main", []],
  ])("%s drawn opaque is marked so its page fills the window", (label, classes) => {
    expect(documentClasses(label, true)).toEqual(classes);
  });

  it("the shell's label wins over the fragment", () => expect(effectiveLabel(() => "main", "#overlay")).toBe("main"));
});

describe("document of a window", () => {
  const contextMenuBlocked = (doc: Document) => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    doc.body.dispatchEvent(e);
    return e.defaultPrevented;
  };
  it.each([
    ["widget-weather", "main", "pelvorn-widget", true],
    ["widget-dns", "widget", "pelvorn-widget", true],
    ["notifications", "overlay", "pelvorn-overlay", false],
    ["main", "main", null, false],
  ])("%s renders %s with class %s, context menu blocked: %s", (label, role, cls, blocked) => {
    const doc = document.implementation.createHTMLDocument("t");
    expect(applyRole(doc, label).role).toBe(role);
    expect(doc.documentElement.dataset.role).toBe(role);
    expect([...doc.documentElement.classList]).toEqual(cls ? [cls] : []);
    expect(contextMenuBlocked(doc)).toBe(blocked);
  });
});
