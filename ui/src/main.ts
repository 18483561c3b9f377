import "./style.css";
import { getAppVersion, greet, windowLabel } from "./bridge";

// A small status page until the full interface lands: it proves the
// bridge by asking the native side for its version and a greeting.

function row(label: string, id: string): HTMLElement {
  const line = document.createElement("p");
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = label;
  const value = document.createElement("span");
  value.id = id;
  value.className = "value";
  value.textContent = "…";
  line.append(name, value);
  return line;
}

function show(id: string, text: string, ok: boolean): void {
  const el = document.getElementById(id);
  if (!el) return;
  el.textContent = text; // outside text is always shown as text
  el.classList.toggle("error", !ok);
}

async function start(): Promise<void> {
  const root = document.getElementById("root");
  if (!root) return;
  const title = document.createElement("h1");
  title.textContent = "Pelvorn";
  const card = document.createElement("section");
  card.className = "card";
  card.append(row("Window", "label"), row("Version", "version"), row("Core", "greeting"));
  root.append(title, card);

  let label = "main";
  try {
    label = windowLabel();
    show("label", label, true);
  } catch (e) {
    show("label", String(e), false);
  }
  const results = await Promise.allSettled([getAppVersion(), greet(label)]);
  const [version, greeting] = results;
  show("version", version.status === "fulfilled" ? version.value : String(version.reason), version.status === "fulfilled");
  show("greeting", greeting.status === "fulfilled" ? greeting.value : String(greeting.reason), greeting.status === "fulfilled");
  document.documentElement.dataset.ready = results.every((r) => r.status === "fulfilled") ? "ok" : "error";
}

void start();
