// The dark theme: the named colours every view uses (also CSS variables
// of the same names, set from this table at start).
export const THEME = {
  bg: "#0b1018",
  surface: "#121a26",
  "surface-2": "#182233",
  border: "#243247",
  text: "#e8eef7",
  muted: "#8b9bb3",
  accent: "#2dd4bf",
  "accent-dim": "#14b8a6",
  success: "#34d399",
  warning: "#fbbf24",
  danger: "#f87171",
  info: "#60a5fa",
} as const;

export function applyTheme(root: HTMLElement): void {
  for (const [name, value] of Object.entries(THEME)) {
    root.style.setProperty(`--${name}`, value);
    root.style.setProperty(`--${name}-40`, `color-mix(in srgb, ${value} 40%, transparent)`);
    root.style.setProperty(`--${name}-10`, `color-mix(in srgb, ${value} 10%, transparent)`);
  }
}
