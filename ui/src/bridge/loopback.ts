// The browser harness's transport: it stands in for the desktop shell's
// bridge by installing `window.__PELVORN__` backed by the harness over HTTP.
// Only the harness build (`vite build --mode harness`) loads this module,
// ahead of the application; the shipped bundle never contains it.
//
// The page is opened as /index.html?label=<label>&token=<token>#/<route>.
// An invoke is POST /invoke/<command> with the token in X-Pelvorn-Token and
// the arguments as a JSON body; the answer is 200 with the result, or an
// error status with {"error": <rejection>}, which becomes the same rejection
// the native bridge gives. Events arrive on one EventSource at
// /events?token=<token> as `event: <name>` / `data: <json>`.

const TRANSPORT = "pelvorn-loopback-transport";

type Handler = (payload: unknown) => void;

function install(): void {
  if ("__PELVORN__" in window) return;
  const params = new URLSearchParams(window.location.search);
  const token = params.get("token");
  if (!token) return; // no harness behind this page: behave as outside the shell
  const label = params.get("label") || "main";
  const html = document.documentElement;

  const invoke = async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    const response = await fetch(`/invoke/${encodeURIComponent(String(command))}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Pelvorn-Token": token, "X-Pelvorn-Window": label },
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const text = await response.text();
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      throw new Error(`${TRANSPORT}: HTTP ${response.status} with a body that is not JSON`);
    }
    if (response.ok) return body;
    if (body !== null && typeof body === "object" && "error" in body) throw (body as { error: unknown }).error;
    throw new Error(`${TRANSPORT}: HTTP ${response.status}`);
  };

  const listeners = new Map<string, Set<Handler>>();
  const source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
  html.dataset.loopback = "connecting";
  source.addEventListener("open", () => {
    html.dataset.loopback = "open";
  });
  source.addEventListener("error", () => {
    html.dataset.loopback = source.readyState === EventSource.CLOSED ? "closed" : "connecting";
  });

  const listen = (event: string, fn: Handler): (() => void) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      const handlers = new Set<Handler>();
      set = handlers;
      listeners.set(name, handlers);
      source.addEventListener(name, (e) => {
        let payload: unknown;
        try {
          payload = JSON.parse((e as MessageEvent<string>).data);
        } catch (err) {
          console.error(`${TRANSPORT}: event ${name} carries no JSON`, err);
          return;
        }
        for (const handler of [...handlers]) {
          try {
            handler(payload);
          } catch (err) {
            console.error(err);
          }
        }
      });
    }
    const entry: Handler = (payload) => fn(payload);
    set.add(entry);
    return () => {
      listeners.get(name)?.delete(entry);
    };
  };

  Object.defineProperty(window, "__PELVORN__", {
    value: Object.freeze({ label, transport: TRANSPORT, invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

install();
