// Mounting one view against the in-page mock bridge, with the page's clock
// under the test's control (fake timers: polls advance only when told).
import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";
import { vi } from "vitest";
import { installMockBridge, type Handler, type MockBridge } from "./mockBridge";

export interface View {
  root: HTMLElement;
  bridge: MockBridge;
  text(): string;
  calls(command: string): Record<string, unknown>[];
  /** Lets every answer that is due arrive and the view redraw. */
  flush(): Promise<void>;
  /** Moves the clock on, running the timers that fall due. */
  advance(ms: number): Promise<void>;
  click(el: Element | null | undefined): Promise<void>;
  /** Runs `fn` (a DOM event, a store change) and lets the view redraw. */
  act(fn: () => void): Promise<void>;
  type(input: Element | null | undefined, value: string): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
  /** The first element matching `selector` whose text contains `text`. */
  find(selector: string, text: string): HTMLElement | undefined;
  unmount(): void;
}

export async function mountView(
  node: ComponentChild,
  handlers: Record<string, Handler>,
  label = "main",
  opaque = false,
): Promise<View> {
  vi.useFakeTimers({ now: new Date("2026-03-01T12:00:00Z") });
  const bridge = installMockBridge(label, handlers, opaque);
  const root = document.createElement("div");
  document.body.append(root);
  const flush = async () => {
    await act(async () => {
      for (let i = 0; i < 8; i++) await vi.advanceTimersByTimeAsync(0);
    });
  };
  const view: View = {
    root,
    bridge,
    text: () => root.textContent ?? "",
    calls: (command) => bridge.calls.filter((c) => c.command === command).map((c) => c.args),
    flush,
    advance: async (ms) => {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
      await flush();
    },
    click: async (el) => {
      if (!el) throw new Error("nothing to click");
      await act(() => (el as HTMLElement).click());
      await flush();
    },
    act: async (fn) => {
      await act(fn);
      await flush();
    },
    type: async (input, value) => {
      if (!input) throw new Error("no input");
      await act(() => {
        (input as HTMLInputElement).value = value;
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await flush();
    },
    emit: async (event, payload) => {
      await act(() => bridge.emit(event, payload));
      await flush();
    },
    find: (selector, text) =>
      [...root.querySelectorAll<HTMLElement>(selector)].find((e) => (e.textContent ?? "").includes(text)),
    unmount: () => {
      render(null, root);
      root.remove();
      bridge.uninstall();
      vi.useRealTimers();
    },
  };
  await act(() => render(node, root));
  await flush();
  return view;
}

/** A handler whose answers the test releases one at a time. */
export function deferred<T = unknown>() {
  let resolve: (v: T) => void = () => {};
  let reject: (e: unknown) => void = () => {};
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
