// The Chromium side of the stand-in WebView2 runtime. The stand-in
// WebView2Loader.dll inside the program connects here over loopback TCP
// (one JSON object a line both ways); each controller the program asks for
// becomes one page of one headless Chromium (Debian's, through the
// playwright-core that tests/browser/e2e pins):
//   the bridge script            -> an init script of the page
//   the resource filter          -> every request the filter matches is
//                                   answered by the program's own handler
//   web messages                 -> window.chrome.webview, both ways
//   NavigationStarting / NewWindowRequested -> asked of the program, which
//                                   cancels or handles
//   bounds                       -> the viewport, in CSS pixels at the
//                                   window's DPI (its device scale)
// Nothing a page asks for leaves the machine: a request no filter of the
// program answers is aborted and recorded.
//
// Two traps of Playwright and Chromium are avoided on purpose: a page
// evaluation through Playwright hands the page a user activation, so host
// messages and the tests' own probes go through CDP with userGesture off;
// and Chromium's popup gesture flag is unreliable, so "user-initiated"
// comes from trusted input the page itself saw.
import net from "node:net";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { headerObject, wildcard } from "./requests.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// The browser tests' pinned copy (npm ci in tests/browser/e2e).
const require = createRequire(path.join(here, "../../browser/e2e/package.json"));
const { chromium } = require("playwright-core");

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT by Playwright's resource type.
const CONTEXTS = {
  document: 1, stylesheet: 2, image: 3, media: 4, font: 5, script: 6, xhr: 7, fetch: 8,
  texttrack: 9, eventsource: 10, websocket: 11, manifest: 12, ping: 14, cspreport: 15, other: 16,
};
const OPERATION_CANCELED = 16;  // COREWEBVIEW2_WEB_ERROR_STATUS
const CONNECTION_ABORTED = 9;
const RENDER_PROCESS_EXITED = 1;  // COREWEBVIEW2_PROCESS_FAILED_KIND
const RENDER_PROCESS_UNRESPONSIVE = 2;
// Trusted input this recent makes a navigation or a new window the user's.
const GESTURE_MS = 1000;
// A page that hangs or has crashed may never answer an evaluation.
const EVALUATE_MS = 30_000;
// The runtime adds a document-created script asynchronously, in its own
// processes: a navigation started before the script's completion may load
// its first document without it. The relay holds each script this long
// before the page gets it, so a program that navigates without waiting for
// the completion loses its bridge here too.
const SCRIPT_DELAY_MS = 1500;

// window.chrome.webview as the runtime gives it to a document: postMessage
// and "message" events. Only the top document's messages reach the view's
// handler (a frame's go to the frame's own object, which the program does
// not use), so the binding drops the others.
const SHIM = `(() => {
  if (window.chrome && window.chrome.webview) return;
  const post = window.__standInPost, gesture = window.__standInGesture;
  class WebView extends EventTarget {
    postMessage(message) {
      if (arguments.length === 0) throw new TypeError("postMessage: a message is required");
      post(JSON.stringify(message));
    }
  }
  const wv = new WebView();
  Object.defineProperty(wv, "__standInDeliver", {
    value: (text) => wv.dispatchEvent(new MessageEvent("message", { data: JSON.parse(text) })),
  });
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, "webview", { value: wv, enumerable: true });
  for (const type of ["pointerdown", "keydown", "click"]) {
    window.addEventListener(type, (e) => { if (e.isTrusted) gesture(); }, true);
  }
})();`;

// The frame of a request; none for a navigation whose frame is already
// gone (a popup closed under it).
function frameOf(request) {
  try {
    return request.frame();
  } catch {
    return null;
  }
}

function chromiumPath() {
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  } catch {
    throw new Error("no chromium on PATH (scripts/bootstrap installs Debian's chromium)");
  }
}

export class Relay {
  /**
   * faults.refuseControllers: answer every controller request with E_FAIL.
   * faults.silentEnvironment: never complete the environment (a runtime stuck starting).
   */
  constructor({ faults = {}, log = (s) => process.stderr.write(`relay: ${s}\n`) } = {}) {
    this.faults = faults;
    this.log = log;
    this.views = new Map();
    this.events = [];
    this.waiters = [];
    this.unimplemented = [];
    this.nextAsk = 1;
    this.asked = new Map();
  }

  /** Listens for the runtime; its browser starts when the program makes its environment. */
  async start() {
    this.server = net.createServer((socket) => this.serve(socket));
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.port = this.server.address().port;
    return this.port;
  }

  /**
   * The runtime's browser, started with the program's environment as the
   * runtime starts its browser process: with the arguments of
   * WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS that the stand-in knows (the
   * remote debugging port); any other is recorded and left out.
   */
  async launch(browserArguments = "") {
    const extra = [];
    for (const arg of browserArguments.split(/\s+/).filter(Boolean)) {
      if (/^--remote-debugging-port=\d{1,5}$/.test(arg)) {
        extra.push(arg);
        this.debuggingPort = Number(arg.split("=")[1]);
      } else {
        this.record({ t: "browser-argument-ignored", arg });
      }
    }
    this.browser = await chromium.launch({
      executablePath: chromiumPath(),
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--no-first-run", "--disable-dev-shm-usage", ...extra],
    });
    this.context = await this.browser.newContext({ viewport: { width: 800, height: 600 } });
    // Every request of every page: a view's go to the program, anything
    // else (a popup that was not refused in time) never leaves.
    await this.context.route("**/*", (route, request) => {
      const frame = frameOf(request);
      const view = frame && [...this.views.values()].find((v) => v.page && frame.page() === v.page);
      if (view) return this.onRequest(view, route, request);
      this.record({ t: "unserved", view: null, uri: request.url() });
      return route.abort("blockedbyclient");
    });
    this.context.on("page", async (page) => {
      const opener = await page.opener().catch(() => null);
      const view = [...this.views.values()].find((v) => v.page === opener);
      if (view) this.popups.push({ view: view.id, page });
    });
    this.popups = [];
  }

  async stop() {
    this.server?.close();
    this.socket?.destroy();
    await this.browser?.close().catch(() => {});
  }

  /** The first recorded event `match` accepts, now or when it comes; rejects after `ms`. */
  waitFor(match, ms, what = "an event") {
    const seen = this.events.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const waiter = { match, resolve: null };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`relay: no ${what} within ${ms} ms`));
      }, ms);
      waiter.resolve = (e) => { clearTimeout(timer); resolve(e); };
      this.waiters.push(waiter);
    });
  }

  record(e) {
    e.at = Date.now();
    this.events.push(e);
    const due = this.waiters.filter((w) => w.match(e));
    this.waiters = this.waiters.filter((w) => !due.includes(w));
    for (const w of due) w.resolve(e);
  }

  send(message) {
    this.socket?.write(`${JSON.stringify(message)}\n`);
  }

  // A question to the DLL; resolves with its answer, or {gone: true} when
  // the program is gone first.
  ask(message) {
    const ask = this.nextAsk++;
    return new Promise((resolve) => {
      this.asked.set(ask, resolve);
      this.send({ ...message, ask });
    });
  }

  serve(socket) {
    if (this.socket) {
      this.log("a second connection refused");
      socket.destroy();
      return;
    }
    socket.setNoDelay(true);
    this.socket = socket;
    const lines = createInterface({ input: socket });
    lines.on("error", () => {});  // the program killed: "close" follows
    lines.on("line", (line) => {
      let m;
      try {
        m = JSON.parse(line);
      } catch {
        this.log(`not JSON: ${line.slice(0, 200)}`);
        return;
      }
      this.onMessage(m);
    });
    socket.on("error", () => {});
    socket.on("close", () => {
      for (const resolve of this.asked.values()) resolve({ gone: true, none: true });
      this.asked.clear();
      this.record({ t: "program-gone" });
    });
  }

  onMessage(m) {
    if (m.t === "answer") {
      const resolve = this.asked.get(m.ask);
      this.asked.delete(m.ask);
      resolve?.(m);
      return;
    }
    if (m.t === "hello") {
      this.record({ t: "hello", userData: m.userData, pid: m.pid, browserArguments: m.browserArguments ?? "" });
      // One browser for every environment of the program, as one user data folder has one.
      this.launched ??= this.launch(m.browserArguments ?? "");
      this.launched.then(() => {
        if (!this.faults.silentEnvironment) this.send({ t: "answer", ask: m.ask });
      }, (e) => this.send({ t: "answer", ask: m.ask, error: `the browser did not start: ${e.message}` }));
      return;
    }
    if (m.t === "unimplemented") {
      this.unimplemented.push(m.what);
      this.log(`the program called ${m.what}, which the stand-in does not implement`);
      return this.record({ t: "unimplemented", what: m.what });
    }
    if (m.t === "create") return this.createView(m);
    const v = this.views.get(m.view);
    if (!v) return this.log(`${m.t} for view ${m.view}, which is not open`);
    // One queue per view keeps the program's call order.
    v.queue = v.queue.then(() => this.onViewMessage(v, m)).catch((e) => this.log(`view ${v.id} ${m.t}: ${e.message}`));
  }

  createView(m) {
    if (this.faults.refuseControllers) {
      this.record({ t: "create-refused", view: m.view });
      this.send({ t: "answer", ask: m.ask, error: "refused by the test", hresult: 0x80004005 | 0 });
      return;
    }
    const v = {
      id: m.view, filters: [], scripts: 0, hostNavigations: new Map(), lastGesture: 0,
      settings: {}, visible: true, queue: Promise.resolve(),
    };
    this.views.set(v.id, v);
    v.queue = v.queue.then(async () => {
      const page = await this.context.newPage();
      v.page = page;
      await page.exposeBinding("__standInPost", (source, text) => {
        if (source.frame !== page.mainFrame()) {
          this.record({ t: "frame-message-dropped", view: v.id, source: source.frame.url() });
          return;
        }
        this.send({ t: "message", view: v.id, source: source.frame.url(), json: String(text) });
      });
      await page.exposeBinding("__standInGesture", () => { v.lastGesture = Date.now(); });
      await page.addInitScript({ content: SHIM });
      page.on("framenavigated", (frame) => {
        if (frame !== page.mainFrame()) return;
        this.send({ t: "source", view: v.id, uri: frame.url() });
        this.record({ t: "source", view: v.id, uri: frame.url() });
      });
      page.on("load", () => {
        if (!v.visible) v.queue = v.queue.then(() => this.applyVisibility(v));  // a new document of a hidden view
        this.send({ t: "navdone", view: v.id, ok: true, status: 0, navigation: v.lastNavigation ?? 0 });
        this.record({ t: "loaded", view: v.id, uri: page.url() });
      });
      page.on("console", (c) => this.record({ t: "console", view: v.id, type: c.type(), text: c.text() }));
      page.on("pageerror", (e) => this.record({ t: "pageerror", view: v.id, text: String(e) }));
      page.on("crash", () => {
        this.record({ t: "crashed", view: v.id });
        this.send({ t: "crashed", view: v.id, kind: RENDER_PROCESS_EXITED });
      });
      v.cdp = await this.context.newCDPSession(page);
      await v.cdp.send("Page.enable");
      v.cdp.on("Page.windowOpen", (e) => this.onWindowOpen(v, e).catch((err) => this.log(`new window: ${err.message}`)));
      this.send({ t: "answer", ask: m.ask });
      this.record({ t: "created", view: v.id });
    }).catch((e) => {
      this.send({ t: "answer", ask: m.ask, error: e.message });
      this.views.delete(v.id);
    });
  }

  isUsers(v) {
    return Date.now() - v.lastGesture < GESTURE_MS;
  }

  async onWindowOpen(v, e) {
    const user = this.isUsers(v);
    const r = await this.ask({ t: "newwindow", view: v.id, uri: e.url, user });
    this.record({ t: "newwindow", view: v.id, uri: e.url, user, handled: !!r.handled });
    if (!r.handled) return;
    // Handled without a window of its own: the runtime opens none.
    for (const popup of this.popups.filter((p) => p.view === v.id)) await popup.page.close().catch(() => {});
    this.popups = this.popups.filter((p) => p.view !== v.id);
  }

  async onRequest(v, route, request) {
    const url = request.url();
    const topNavigation = request.isNavigationRequest() && frameOf(request) === v.page.mainFrame();
    if (topNavigation) {
      const navigation = v.hostNavigations.get(url);
      v.hostNavigations.delete(url);
      const user = navigation === undefined && this.isUsers(v);
      const id = navigation ?? 0;
      const r = await this.ask({ t: "navstart", view: v.id, uri: url, user, navigation: id });
      this.record({ t: "navstart", view: v.id, uri: url, user, cancel: !!r.cancel });
      if (r.cancel || r.gone) {
        this.send({ t: "navdone", view: v.id, ok: false, status: OPERATION_CANCELED, navigation: id });
        return route.abort("aborted");
      }
      v.lastNavigation = id;
    }
    const context = CONTEXTS[request.resourceType()] ?? CONTEXTS.other;
    if (v.filters.some((f) => f.re.test(url) && (f.context === 0 || f.context === context))) {
      const r = await this.ask({ t: "resource", view: v.id, uri: url, method: request.method(), context });
      if (!r.none) {
        const headers = headerObject(r.headers);
        this.record({ t: "resource", view: v.id, uri: url, status: r.status, headers });
        return route.fulfill({ status: r.status, headers, body: Buffer.from(r.body, "base64") });
      }
    }
    this.record({ t: "unserved", view: v.id, uri: url });
    if (topNavigation) {
      this.send({ t: "navdone", view: v.id, ok: false, status: CONNECTION_ABORTED, navigation: v.lastNavigation ?? 0 });
    }
    return route.abort("blockedbyclient");
  }

  /** Runs `expression` in the view's top document with no user activation. */
  async evaluate(v, expression, { awaitPromise = false } = {}) {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no answer from view ${v.id} within ${EVALUATE_MS} ms`)), EVALUATE_MS);
    });
    const r = await Promise.race([
      v.cdp.send("Runtime.evaluate", { expression, userGesture: false, returnByValue: true, awaitPromise }),
      limit,
    ]).finally(() => clearTimeout(timer));
    if (r.exceptionDetails) {
      throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    }
    return r.result.value;
  }

  /**
   * The document sees its view's visibility, as with the runtime: a hidden
   * controller's page is "hidden" and hears "visibilitychange" (headless
   * Chromium keeps every page visible by itself).
   */
  async applyVisibility(v) {
    const state = v.visible ? "visible" : "hidden";
    await this.evaluate(v, `(() => {
      if (document.visibilityState === "${state}") return;
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "${state}" });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => ${!v.visible} });
      document.dispatchEvent(new Event("visibilitychange"));
    })()`).catch(() => {});
  }

  /** A trusted click of the user on `selector`. */
  async click(v, selector) {
    v.lastGesture = Date.now();
    await v.page.click(selector);
  }

  /** Kills the view's renderer, as a crash would; the page's "crash" follows. */
  crash(v) {
    v.cdp.send("Page.crash").catch(() => {});  // never answered: the session dies with the renderer
  }

  /**
   * Says the view's renderer does not respond, as the runtime does: again
   * every `everyMs` for `forMs`. Resolves after the last report.
   */
  async unresponsive(v, { everyMs = 3000, forMs = 12_000 } = {}) {
    for (let t = 0; t <= forMs; t += everyMs) {
      this.record({ t: "unresponsive", view: v.id });
      this.send({ t: "crashed", view: v.id, kind: RENDER_PROCESS_UNRESPONSIVE });
      if (t + everyMs <= forMs) await new Promise((resolve) => setTimeout(resolve, everyMs));
    }
  }

  async onViewMessage(v, m) {
    const page = v.page;
    switch (m.t) {
      case "script":
        // Not in the view's queue: what the program does next (a Navigate)
        // goes on at once, as with the runtime.
        setTimeout(() => {
          page.addInitScript({ content: m.source }).then(() => {
            v.scripts++;
            this.send({ t: "answer", ask: m.ask, id: v.scripts });
            this.record({ t: "script", view: v.id });
          }, (e) => this.send({ t: "answer", ask: m.ask, error: e.message }));
        }, SCRIPT_DELAY_MS);
        break;
      case "filter":
        v.filters.push({ re: wildcard(m.uri), context: m.context, pattern: m.uri });
        break;
      case "navigate": {
        const uri = new URL(m.uri).href;
        v.hostNavigations.set(uri, m.navigation);
        this.record({ t: "navigate", view: v.id, uri });
        page.goto(uri).catch((e) => this.log(`navigate ${uri}: ${e.message.split("\n")[0]}`));
        break;
      }
      case "reload":
        v.hostNavigations.set(page.url(), m.navigation);
        this.record({ t: "reload", view: v.id });
        page.reload().catch((e) => this.log(`reload: ${e.message.split("\n")[0]}`));
        break;
      case "post": {
        let parsed = {};
        try { parsed = JSON.parse(m.json); } catch {}
        this.record({ t: "posted", view: v.id, kind: parsed.kind, event: parsed.event });
        // Without a user gesture: a web message gives the page none.
        const delivered = await this.evaluate(v, `(() => {
          const wv = window.chrome && window.chrome.webview;
          if (!wv || !wv.__standInDeliver) return false;
          wv.__standInDeliver(${JSON.stringify(m.json)});
          return true;
        })()`).catch(() => false);
        if (!delivered) this.record({ t: "post-dropped", view: v.id });
        break;
      }
      case "bounds": {
        // Physical pixels of a window at its DPI: the page lays out in CSS
        // pixels at the same scale, as the runtime's rasterization scale does.
        v.bounds = { x: m.x, y: m.y, width: m.w, height: m.h };
        v.scale = (m.dpi ?? 96) / 96;
        if (m.w > 0 && m.h > 0) {
          await v.cdp.send("Emulation.setDeviceMetricsOverride", {
            width: Math.round(m.w / v.scale), height: Math.round(m.h / v.scale), deviceScaleFactor: v.scale,
            mobile: false,
          });
        }
        this.record({ t: "bounds", view: v.id, ...v.bounds, scale: v.scale });
        break;
      }
      case "visible":
        v.visible = m.on;
        await this.applyVisibility(v);
        this.record({ t: "visible", view: v.id, on: m.on });
        break;
      case "focus":
        await page.bringToFront();
        this.record({ t: "focus", view: v.id, reason: m.reason });
        break;
      case "moved":
        this.record({ t: "moved", view: v.id });
        break;
      case "background":
        v.background = { a: m.a, r: m.r, g: m.g, b: m.b };
        break;
      case "setting":
        v.settings[m.name] = m.value;
        break;
      case "close":
        this.views.delete(v.id);
        await page.close();
        this.record({ t: "closed", view: v.id });
        break;
      default:
        this.log(`unknown message ${m.t}`);
    }
  }
}
