import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { harnessTransport } from "./harness/transport-plugin";

// The world land outline (Natural Earth 1:110m, TopoJSON) comes from the
// world-atlas package and is served as "/geo/land-110m.json", by the
// development server and as a file of every build.
function landOutline(): Plugin {
  const key = "geo/land-110m.json";
  const file = createRequire(import.meta.url).resolve("world-atlas/land-110m.json");
  return {
    name: "pelvorn-land-outline",
    configureServer(server) {
      server.middlewares.use(`/${key}`, (_req, res) => {
        res.setHeader("Content-Type", "application/json");
        res.end(readFileSync(file));
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: key, source: readFileSync(file) });
    },
  };
}

// The page is served by the desktop shell under its private scheme; the
// development server listens on the loopback interface, port 1420.
export default defineConfig({
  clearScreen: false,
  plugins: [harnessTransport(), landOutline()],
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  define: {
    __UPDATE_HOST__: JSON.stringify(process.env.PELVORN_UPDATE_HOST ?? "updates.pelvorn.app"),
    __GEO_SERVICE_HOST__: JSON.stringify(process.env.PELVORN_GEO_SERVICE_HOST ?? "ipinfo.io"),
  },
  build: {
    outDir: process.env.PELVORN_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
  },
  // The component tests mount whole pages in jsdom; on a loaded machine one
  // of hundreds of rows can take several seconds, which is no failure.
  test: { environment: "jsdom", include: ["tests/**/*.test.{ts,tsx}"], testTimeout: 30_000 },
});
