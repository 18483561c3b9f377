import { useCallback, useEffect, useState } from "preact/hooks";
import { currentWindow } from "../bridge/native";
import { Icon } from "./icons";

export const TAGLINE = "Network guard";
const ignore = () => {};

/** The frameless window's own title bar; every failed window call is ignored. */
export function TitleBar() {
  const [maximized, setMaximized] = useState(false);
  const readMaximized = useCallback(() => {
    currentWindow.isMaximized().then((m) => setMaximized(Boolean(m)), ignore);
  }, []);
  const toggle = () => {
    currentWindow.toggleMaximize().then(readMaximized, ignore);
  };
  useEffect(() => {
    readMaximized();
    window.addEventListener("resize", readMaximized);
    return () => window.removeEventListener("resize", readMaximized);
  }, [readMaximized]);

  const label = maximized ? "Restore" : "Maximize";
  return (
    <header class="pelvorn-titlebar">
      <div
        class="titlebar-drag"
        onMouseDown={(e) => {
          if (e.button === 0 && e.detail === 1) currentWindow.startDragging().catch(ignore);
        }}
        onDblClick={toggle}
      >
        <img src="/favicon.png" width={18} height={18} alt="" />
        <span class="titlebar-name">Pelvorn</span>
        <span class="titlebar-tagline wide-only">{TAGLINE}</span>
        <span class="titlebar-divider wide-only" />
      </div>
      <button class="titlebar-button" aria-label="Minimize" title="Minimize"
        onClick={() => currentWindow.minimize().catch(ignore)}>
        <Icon name="minus" />
      </button>
      <button class="titlebar-button" aria-label={label} title={label} onClick={toggle}>
        <Icon name={maximized ? "squares" : "square"} size={14} />
      </button>
      <button class="titlebar-button close" aria-label="Close" title="Close"
        onClick={() => currentWindow.close().catch(ignore)}>
        <Icon name="x" />
      </button>
    </header>
  );
}
