import "./style.css";
import { render } from "preact";
import { windowIsOpaque, windowLabel } from "./bridge/native";
import { pauseMotionWhileHidden } from "./motion";
import { applyRole, effectiveLabel } from "./role";
import { ToastOverlay } from "./overlay/ToastOverlay";
import { MainApp } from "./shell/App";
import { applyTheme } from "./theme";
import { WidgetApp } from "./widgets/WidgetApp";

// Every window loads this page; its label decides what the page becomes.
function start(): void {
  const root = document.getElementById("root");
  if (!root) return;
  const html = document.documentElement;
  applyTheme(html);
  pauseMotionWhileHidden(document);
  const role = applyRole(document, effectiveLabel(windowLabel, window.location.hash), windowIsOpaque());
  const ready = () => {
    html.dataset.ready = "ok";
  };
  if (role.role === "main") {
    render(<MainApp onSettled={ready} />, root);
  } else if (role.role === "widget") {
    render(<WidgetApp kind={role.kind} />, root);
    ready();
  } else {
    render(<ToastOverlay onSettled={ready} />, root);
  }
}

start();
