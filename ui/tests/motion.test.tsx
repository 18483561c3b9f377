// Endless pulses keep step with the wall clock, so the widget windows' pulses
// fall in the same display frames (motion.ts).
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { phaseAt, useInStep } from "../src/motion";

describe("phaseAt", () => {
  it.each([
    [0, 2200, 0],
    [2199, 2200, 2199],
    [2200, 2200, 0],
    [1_765_000_001_234, 2200, 1_765_000_001_234 % 2200],
    [-100, 2200, 2100],
  ])("epoch %d with a period of %d stands at %d", (epoch, period, at) => {
    expect(phaseAt(epoch, period)).toBe(at);
  });
});

describe("useInStep", () => {
  let root: HTMLElement | null = null;
  afterEach(() => {
    if (root) render(null, root);
    root = null;
    vi.restoreAllMocks();
  });

  /** A dot whose one animation records the current times it is given. */
  function mountDot(period: number) {
    const animation = { currentTime: 0 as number | null };
    const original = Element.prototype.getAnimations;
    Element.prototype.getAnimations = function (this: Element) {
      return (this.classList.contains("dot") ? [animation] : []) as unknown as Animation[];
    };
    const Dot = () => <span class="dot" ref={useInStep(period)} />;
    root = document.createElement("div");
    document.body.append(root);
    act(() => render(<Dot />, root!));
    return { animation, restore: () => (Element.prototype.getAnimations = original) };
  }

  it("puts a new animation and a shown page's animation where the wall clock stands", () => {
    const epoch = vi.spyOn(performance, "now");
    epoch.mockReturnValue(5_000 - performance.timeOrigin);
    const { animation, restore } = mountDot(2200);
    try {
      expect(animation.currentTime).toBeCloseTo(5_000 % 2200, 3);

      // Hidden, the page's animations are held by the style sheet and left alone.
      animation.currentTime = 123;
      const hidden = vi.spyOn(document, "hidden", "get").mockReturnValue(true);
      epoch.mockReturnValue(9_000 - performance.timeOrigin);
      document.dispatchEvent(new Event("visibilitychange"));
      expect(animation.currentTime).toBe(123);

      // Shown again: back in step.
      hidden.mockReturnValue(false);
      document.dispatchEvent(new Event("visibilitychange"));
      expect(animation.currentTime).toBeCloseTo(9_000 % 2200, 3);
    } finally {
      restore();
    }
  });

  it("leaves an element alone where the engine has no animation list", () => {
    const original = Element.prototype.getAnimations;
    // @ts-expect-error: an engine without the Web Animations list
    delete Element.prototype.getAnimations;
    try {
      const Dot = () => <span class="dot" ref={useInStep(2200)} />;
      root = document.createElement("div");
      expect(() => act(() => render(<Dot />, root!))).not.toThrow();
    } finally {
      Element.prototype.getAnimations = original;
    }
  });
});
