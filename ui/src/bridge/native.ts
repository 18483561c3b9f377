// The page's side of the native bridge. The desktop shell injects
// `window.__PELVORN__` (the window label, invoke and listen) before any page
// script runs; outside the shell there is no bridge and every call fails
// with an Error.

export type Unlisten = () => void;

export interface Transport {
  readonly label: string;
  /** The window was asked to be see-through but is drawn opaque (X11 without a compositing manager). */
  readonly opaque?: boolean;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __PELVORN__?: Transport;
  }
}

function transport(): Transport {
  const b = window.__PELVORN__;
  if (!b) throw new Error("not running inside the Pelvorn shell");
  return b;
}

/** The current window's label; throws outside the shell. */
export function windowLabel(): string {
  return transport().label;
}

/** Whether the current window is drawn opaque though its page asked for see-through; false outside the shell. */
export function windowIsOpaque(): boolean {
  return window.__PELVORN__?.opaque === true;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return transport().invoke(command, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  return transport().listen(event, (p) => handler(p as T));
}

// Operations on the current window.
const windowCall = <T = void>(op: string) => invoke<T>(`plugin:window|${op}`);
export const currentWindow = {
  minimize: () => windowCall("minimize"),
  toggleMaximize: () => windowCall("toggle_maximize"),
  isMaximized: () => windowCall<boolean>("is_maximized"),
  close: () => windowCall("close"),
  startDragging: () => windowCall("start_dragging"),
  outerPosition: () => windowCall<{ x: number; y: number }>("outer_position"),
};
