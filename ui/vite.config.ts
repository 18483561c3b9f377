import { defineConfig } from "vite";

// The page is served by the desktop shell under its private scheme; the
// development server listens on the loopback interface, port 1420.
export default defineConfig({
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: process.env.PELVORN_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
  },
});
