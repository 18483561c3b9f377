// An in-page stand-in for the native bridge: answers come from a table of
// handlers, events are pushed by the test. It must never reach the shipped
// bundle; the build's bundle check looks for this marker.
import type { Transport } from "../src/bridge/native";
import { forgetPlatform } from "../src/platform";

export const MOCK_TRANSPORT_MARKER = "pelvorn-mock-transport";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface MockBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  emit(event: string, payload: unknown): void;
  uninstall(): void;
}

/** `opaque`: the window is drawn opaque, as the shell says on X11 without a compositing manager. */
export function installMockBridge(label: string, handlers: Record<string, Handler>, opaque = false): MockBridge {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const calls: MockBridge["calls"] = [];
  const transport: Transport & { kind: string } = {
    kind: MOCK_TRANSPORT_MARKER,
    label,
    opaque,
    invoke(command, args = {}) {
      calls.push({ command, args });
      const h = handlers[command];
      if (!h) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(fn);
      return () => listeners.get(event)!.delete(fn);
    },
  };
  window.__PELVORN__ = transport;
  forgetPlatform(); // each bridge is another program: its platform is asked again
  return {
    calls,
    emit: (event, payload) => listeners.get(event)?.forEach((fn) => fn(payload)),
    uninstall: () => {
      delete window.__PELVORN__;
    },
  };
}

export const settle = () => new Promise<void>((r) => setTimeout(r, 0));
