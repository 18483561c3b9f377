// The page's side of the native bridge. The desktop shell injects
// `window.__PELVORN__` (the window label, invoke and listen) before any page
// script runs; outside the shell there is no bridge.

export type Unlisten = () => void;

interface NativeBridge {
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __PELVORN__?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const b = window.__PELVORN__;
  if (!b) throw new Error("not running inside the Pelvorn shell");
  return b;
}

export function windowLabel(): string {
  return bridge().label;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(command, args) as Promise<T>;
}

export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  return bridge().listen(event, (p) => handler(p as T));
}

export const getAppVersion = () => invoke<string>("get_app_version");
export const greet = (name: string) => invoke<string>("greet", { name });
