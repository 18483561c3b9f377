// The test bed's own tools: the stub generator, the relay's helpers, the
// canary and the driver's mark of the tests that need the stand-ins, on
// small fixtures.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { problems, USES } from "./canary.mjs";
import * as driver from "./driver/index.mjs";
import { methods, stubs } from "./gen_stubs.mjs";
import { headerObject, wildcard } from "./relay/requests.mjs";

const HEADER = `
    MIDL_INTERFACE("00000000-0000-0000-0000-000000000001")
    IThing : public IUnknown
    {
    public:
        virtual /* [propget] */ HRESULT STDMETHODCALLTYPE get_Size(
            /* [retval][out] */ int *size) = 0;

        virtual HRESULT STDMETHODCALLTYPE Close( void) = 0;

    };

    MIDL_INTERFACE("00000000-0000-0000-0000-000000000002")
    IThing2 : public IThing
    {
    public:
        virtual HRESULT STDMETHODCALLTYPE Open(
            /* [in] */ LPCWSTR where,
            /* [in] */ BOOL now) = 0;

    };

    MIDL_INTERFACE("00000000-0000-0000-0000-000000000003")
    IScripted : public IDispatch
    {
    public:
        virtual HRESULT STDMETHODCALLTYPE Run( void) = 0;

    };
`;

describe("the stub generator", () => {
  test("stubs every method of an interface and its bases, each reporting its own name", () => {
    assert.deepEqual(methods(HEADER, "IThing2").map((m) => `${m.owner}::${m.method}(${m.params})`), [
      "IThing::get_Size(int *size)", "IThing::Close(void)", "IThing2::Open(LPCWSTR where, BOOL now)"]);
    const text = stubs(HEADER, "thing.h", ["IThing2"]);
    assert.match(text, /struct Stub_IThing2 : public IThing2 \{/);
    assert.match(text, /HRESULT STDMETHODCALLTYPE Open\(LPCWSTR where, BOOL now\) override \{\n    stand_in_unimplemented\("IThing2::Open"\);\n    return E_NOTIMPL;/);
  });

  test("stubs IDispatch's four methods under a dispatch interface", () => {
    assert.deepEqual(methods(HEADER, "IScripted").map((m) => m.method),
      ["GetTypeInfoCount", "GetTypeInfo", "GetIDsOfNames", "Invoke", "Run"]);
  });
});

describe("the relay's reading of the program's answers", () => {
  test("the resource filter's wildcard matches as the runtime's does", () => {
    const cases = [
      ["https://pelvorn.localhost/*", "https://pelvorn.localhost/", true],
      ["https://pelvorn.localhost/*", "https://pelvorn.localhost/assets/a.js?x=1", true],
      ["https://pelvorn.localhost/*", "https://pelvorn.localhost.example.com/", false],
      ["https://pelvorn.localhost/*", "http://pelvorn.localhost/", false],
      ["https://a?.test/*", "https://ab.test/x", true],
    ];
    for (const [pattern, uri, expected] of cases) assert.equal(wildcard(pattern).test(uri), expected, `${pattern} ${uri}`);
  });

  test("response headers: one per line, names folded, values trimmed", () => {
    assert.deepEqual(headerObject("Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy:  default-src 'self' \r\n\r\n"),
      { "content-type": "text/html; charset=utf-8", "content-security-policy": "default-src 'self'" });
  });
});

describe("the canary", () => {
  const withLogs = (logs, fn) => {
    const dir = mkdtempSync(path.join(tmpdir(), "canary-"));
    try {
      for (const [name, text] of Object.entries(logs)) writeFileSync(path.join(dir, name), text);
      return fn(dir);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };
  const used = {
    "webview2.log": "[1] GetAvailableCoreWebView2BrowserVersionString()\n[1] CreateCoreWebView2Controller -> view 1\n",
    "calls.log": "[9] DllGetClassObject NetFwPolicy2\n[12] netsh advfirewall firewall show rule name=x\n",
    "opened.log": "https://example.com/clicked\n",
  };

  test("passes a run whose logs show every stand-in it needs", () => {
    for (const scenario of Object.keys(USES)) assert.deepEqual(withLogs(used, (d) => problems(scenario, d)), [], scenario);
  });

  test("fails a run whose logs show the stand-ins never used", () => {
    const cases = [
      ["firewall", { ...used, "calls.log": "" }, /COM never loaded.*\n?.*netsh.exe never ran/s],
      ["firewall_pipe", { ...used, "calls.log": "[12] netsh advfirewall firewall show rule name=x\n" }, /COM never loaded/],
      ["shell", { "webview2.log": "[1] GetAvailableCoreWebView2BrowserVersionString()\n" }, /made no page/],
      ["navigation", { ...used, "opened.log": "" }, /browser was never handed/],
      ["startup", {}, /never asked the stand-in loader/],
    ];
    for (const [scenario, logs, expected] of cases) {
      assert.match(withLogs(logs, (d) => problems(scenario, d)).join("\n"), expected, scenario);
    }
  });

  test("fails a run in which the program called a method a stand-in lacks", () => {
    const logs = { ...used, "webview2.log": `${used["webview2.log"]}[1] unimplemented: ICoreWebView2::ExecuteScript\n` };
    assert.deepEqual(withLogs(logs, (d) => problems("shell", d)), ["webview2.log: [1] unimplemented: ICoreWebView2::ExecuteScript"]);
  });

  test("fails a scenario file it has no entry for", () => {
    assert.match(withLogs(used, (d) => problems("new_group", d)).join(), /no canary entry/);
  });
});

describe("the driver's mark of the tests that need the stand-ins", () => {
  const dir = mkdtempSync(path.join(tmpdir(), "driver-"));
  process.env.PELVORN_E2E_STATE = dir;
  writeFileSync(path.join(dir, "rules.tsv"), "Pelvorn-a\tout\tblock\tyes\tC:\\\\a.exe\t7\tPelvorn\t\tcom\n");
  writeFileSync(path.join(dir, "calls.log"), "[9] INetFwRules::Add Pelvorn-a\n");

  driver.test("lets a marked test reach them, also after a wait", driver.needsStandIn("the fixture"), async () => {
    await new Promise((resolve) => setTimeout(resolve, 10));
    assert.deepEqual(driver.standInFiles.firewallCalls(), ["[9] INetFwRules::Add Pelvorn-a"]);
    assert.equal(driver.firewallRules()[0].addedBy, "com");
  });

  driver.test("refuses them to an unmarked test, and leaves it what every leg reads", async () => {
    assert.throws(() => driver.standInFiles.firewallCalls(), /mark the test with needsStandIn/);
    await assert.rejects(driver.startProgram({ standIn: { runtime: false } }), /mark the test with needsStandIn/);
    const [rule] = driver.firewallRules();
    assert.equal(rule.addedBy, undefined);
    assert.deepEqual([rule.name, rule.action, rule.program, rule.profiles], ["Pelvorn-a", "block", "C:\\a.exe", 7]);
  });

  after(() => rmSync(dir, { recursive: true, force: true }));
});
