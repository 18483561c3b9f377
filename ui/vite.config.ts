import { defineConfig } from "vitest/config";
import { harnessTransport } from "./harness/transport-plugin";

// The page is served by the desktop shell under its private scheme; the
// development server listens on the loopback interface, port 1420.
export default defineConfig({
  clearScreen: false,
  plugins: [harnessTransport()],
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  define: { __UPDATE_HOST__: JSON.stringify(process.env.PELVORN_UPDATE_HOST ?? "updates.pelvorn.app") },
  build: {
    outDir: process.env.PELVORN_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
  },
  test: { environment: "jsdom", include: ["tests/**/*.test.{ts,tsx}"] },
});
