// The Connections page at scale, in headless Chromium against
// pelvorn-browser-harness: the page's connection commands answer with the
// first `limit` of N generated records (as the native list does), N = 5,000
// and, as the peer in the same run, N = 20. For each it reports
//   first row   navigation start to the first drawn table row
//   keystroke   keydown in the search box to the next frame
//   settled     the last keydown to the frame after the filtered rows are drawn
//   filter      a click on a direction filter to the next frame after it redraws
// as median, p95 and max of wall time, with the renderer's CPU (task time,
// from the DevTools protocol) per step. Goals: keystroke under 100 ms, first
// row under 1 s, with 5,000 connections. Then scrolling: the table holding
// all of 500, 5,000 and 20,000 rows (every command answers them all) is
// scrolled 40 px a frame, down and back, for 3 s; the gaps between frames
// and the renderer's CPU. Goal: p95 gap under 33 ms at 5,000 and 20,000.
//
//   build/linux/bench/ui/bench_ui [--rounds N] [--scroll-only]

import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const e2e = path.join(here, "..", "..", "tests", "browser", "e2e");
// The harness and the browser profile of the browser tests, with their packages.
const { Session } = await import(path.join(e2e, "harness.mjs"));

const args = process.argv.slice(2);
const rounds = Number(args[args.indexOf("--rounds") + 1]) || 3;
const scrollOnly = args.includes("--scroll-only");

function records(n, now) {
  const processes = ["chrome.exe", "svchost.exe", "Teams.exe", "OneDrive.exe", "Spotify.exe", "msedgewebview2.exe", "steam.exe"];
  return Array.from({ length: n }, (_, i) => ({
    id: `bench-${i}`,
    timestamp: now - i * 1_000,
    pid: 1000 + (i % 400),
    processName: processes[i % processes.length],
    executablePath: `C:\\Program Files\\Bench\\${processes[i % processes.length]}`,
    localIp: "192.168.1.42",
    localPort: 50_000 + (i % 10_000),
    remoteIp: `52.${(i >> 8) & 255}.${i & 255}.${(i * 7) & 255}`,
    remotePort: [443, 80, 53, 3478, 8443][i % 5],
    protocol: i % 4 === 0 ? "UDP" : "TCP",
    direction: i % 9 === 0 ? "inbound" : "outbound",
    state: "ESTABLISHED",
    bytesSent: (i * 7919) % 90_000_000,
    bytesReceived: (i * 104_729) % 900_000_000,
    domain: i % 3 === 0 ? null : `edge-${i % 97}.service-${i % 13}.example.net`,
    country: ["Germany", "United States", "Japan", "Brazil", null][i % 5],
    threatScore: (i * 37) % 100,
  }));
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], n: sorted.length };
};
const fmt = (s) => `median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, max ${s.max.toFixed(1)} ms (n=${s.n})`;

async function taskSeconds(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

// A page of the harness whose connection commands answer the first `limit`
// (500 unless asked) of `list`, or all of it with `all`.
async function connectionsPage(session, list, all = false) {
  const page = await session.context.newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  for (const command of ["list_connections", "refresh_connections"]) {
    await page.route(`**/invoke/${command}`, async (route) => {
      const limit = all ? list.length : JSON.parse(route.request().postData() || "{}").limit ?? 500;
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(list.slice(0, limit)) });
    });
  }
  return { page, cdp };
}

function connectionsUrl(session) {
  const url = new URL("index.html", session.server.url);
  url.search = new URLSearchParams({ label: "main", token: session.server.token }).toString();
  url.hash = "/connections";
  return url.href;
}

async function measureScroll(session, n) {
  const { page, cdp } = await connectionsPage(session, records(n, Date.now()), true);
  await page.goto(connectionsUrl(session));
  await page.waitForFunction((t) => document.querySelector("[data-testid=row-count]")?.textContent === t, `${n} rows`);
  const before = await taskSeconds(cdp);
  const gaps = await page.evaluate(async () => {
    const box = document.querySelector(".table-wrap");
    const gaps = [];
    let step = 40;
    let last = 0;
    await new Promise((resolve) => {
      let end = 0;
      const frame = (t) => {
        if (last) gaps.push(t - last);
        else end = t + 3000;
        last = t;
        const next = box.scrollTop + step;
        if (next < 0 || next + box.clientHeight > box.scrollHeight) step = -step;
        box.scrollTop += step;
        if (t < end) requestAnimationFrame(frame);
        else resolve();
      };
      requestAnimationFrame(frame);
    });
    return gaps;
  });
  const cpu = ((await taskSeconds(cdp)) - before) * 1000;
  await page.close();
  return { n, gaps: stats(gaps), cpu };
}

async function measure(session, n) {
  const list = records(n, Date.now());
  const { page, cdp } = await connectionsPage(session, list);
  // The first drawn row, and each keystroke or click to the frame after it.
  await page.addInitScript(() => {
    window.__bench = { firstRow: null, steps: [] };
    new MutationObserver((_, observer) => {
      if (document.querySelector("table.data tbody tr.row")) {
        requestAnimationFrame(() => (window.__bench.firstRow = performance.now()));
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const t0 = await taskSeconds(cdp);
  await page.goto(connectionsUrl(session));
  await page.waitForFunction(() => window.__bench.firstRow !== null);
  const firstRow = await page.evaluate(() => window.__bench.firstRow);
  const openCpu = (await taskSeconds(cdp)) - t0;

  const shown = await page.locator("table.data tbody tr.row").count();
  // The table draws the rows in view (and a margin), so the rows listed are read from its count, not its rows.
  const listed = await page.locator("[data-testid=row-count]").innerText();
  const search = page.locator(".page-area input[type=search]");
  const keys = [];
  const keyCpu = [];
  const settled = [];
  for (let r = 0; r < rounds; r++) {
    await search.fill("");
    await page.waitForFunction((t) => document.querySelector("[data-testid=row-count]")?.textContent === t, listed);
    await search.focus();
    for (const key of "edge") {
      const before = await taskSeconds(cdp);
      // From the keydown the browser dispatches to the frame after the input is handled;
      // for the last key also to the frame after the settled search redrew the rows.
      await page.evaluate((last) => {
        const input = document.activeElement;
        if (last) {
          window.__bench.settled = new Promise((resolve) => {
            let start = 0;
            input.addEventListener("keydown", (e) => (start = e.timeStamp), { once: true });
            const observer = new MutationObserver(() => {
              observer.disconnect();
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
            });
            observer.observe(document.querySelector("table.data tbody"), { childList: true, subtree: true });
          });
        }
        window.__bench.pending = new Promise((resolve) => {
          let start = 0;
          input.addEventListener("keydown", (e) => (start = e.timeStamp), { once: true });
          input.addEventListener("input", () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start))), { once: true });
        });
      }, key === "e" && keys.length % 4 === 3);
      await page.keyboard.press(key);
      const ms = await page.evaluate(() => window.__bench.pending);
      keys.push(ms);
      keyCpu.push(((await taskSeconds(cdp)) - before) * 1000);
    }
    settled.push(await page.evaluate(() => window.__bench.settled));
  }
  await search.fill("");
  await page.waitForFunction((t) => document.querySelector("[data-testid=row-count]")?.textContent === t, listed);

  const clicks = [];
  const clickCpu = [];
  for (let r = 0; r < rounds * 2; r++) {
    const label = r % 2 === 0 ? "Out" : "All";
    const before = await taskSeconds(cdp);
    const ms = await page.evaluate(async (label) => {
      const group = document.querySelector("[role=radiogroup][aria-label=Direction]");
      const button = [...group.querySelectorAll("[role=radio]")].find((b) => b.textContent.trim() === label);
      const tbody = document.querySelector("table.data tbody");
      const start = performance.now();
      const redrawn = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
        });
        observer.observe(tbody, { childList: true, subtree: true, characterData: true, attributes: true });
      });
      button.click();
      return redrawn;
    }, label);
    clicks.push(ms);
    clickCpu.push(((await taskSeconds(cdp)) - before) * 1000);
  }
  await page.close();
  return { n, shown, firstRow, openCpu: openCpu * 1000, keys: stats(keys), settled: stats(settled), keyCpu: stats(keyCpu), clicks: stats(clicks), clickCpu: stats(clickCpu) };
}

const session = new Session();
await session.start();
try {
  const results = [];
  for (const n of scrollOnly ? [] : [20, 5000]) results.push(await measure(session, n));
  for (const r of results) {
    console.log(`== Connections page, ${r.n} connections (${r.shown} rows drawn)`);
    console.log(`first row after opening: ${r.firstRow.toFixed(0)} ms wall, ${r.openCpu.toFixed(0)} ms renderer CPU`);
    console.log(`keystroke to next frame: ${fmt(r.keys)}; renderer CPU ${fmt(r.keyCpu)}`);
    console.log(`last keystroke to the rows drawn for the settled search (220 ms debounce included): ${fmt(r.settled)}`);
    console.log(`filter click to next frame: ${fmt(r.clicks)}; renderer CPU ${fmt(r.clickCpu)}`);
  }
  const big = results.find((r) => r.n === 5000);
  if (big) console.log(`goals with 5,000: keystroke p95 ${big.keys.p95.toFixed(1)} ms < 100 ms: ${big.keys.p95 < 100 ? "met" : "NOT met"}; ` +
    `first row ${big.firstRow.toFixed(0)} ms < 1000 ms: ${big.firstRow < 1000 ? "met" : "NOT met"}`);
  for (const n of [500, 5000, 20000]) {
    const r = await measureScroll(session, n);
    const goal = n >= 5000 ? `; goal p95 < 33 ms: ${r.gaps.p95 < 33 ? "met" : "NOT met"}` : "";
    console.log(`scrolling ${n} rows, 40 px a frame for 3 s: frame gap ${fmt(r.gaps)}; renderer CPU ${r.cpu.toFixed(0)} ms${goal}`);
  }
} finally {
  await session.stop();
}
