import type { Plugin } from "vite";

// The harness build (`vite build --mode harness`): the page loads the
// loopback transport ahead of the application, and the result goes to its
// own folder. Every other mode leaves the page as it is, so the shipped
// bundle never holds the transport.
export function harnessTransport(): Plugin {
  return {
    name: "pelvorn-harness-transport",
    apply: (_config, env) => env.mode === "harness",
    config: () => ({ build: { outDir: process.env.PELVORN_UI_OUT_DIR ?? "dist-harness" } }),
    transformIndexHtml: {
      order: "pre",
      handler: (html) => {
        const entry = html.indexOf('<script type="module"');
        if (entry < 0) throw new Error("harness build: index.html has no module script");
        const first = '<script type="module" src="/src/bridge/loopback.ts"></script>\n    ';
        return html.slice(0, entry) + first + html.slice(entry);
      },
    },
  };
}
