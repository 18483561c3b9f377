// Endless pulses are held looks that a timer switches in step with the wall
// clock, so every window's pulse changes in the same moment and nothing runs
// while a window is hidden (motion.ts).
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { heldStep, phaseAt, STEP_ATTRIBUTE, useHeldSteps } from "../src/motion";
import { useSpin } from "../src/widgets/IpGlobe";
import { fakeReducedMotion } from "./reducedMotion";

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

describe("heldStep", () => {
  it.each([
    // two halves of 2.2 s
    [0, 2200, [0, 0.5], 0, 1100],
    [1099, 2200, [0, 0.5], 0, 1],
    [1100, 2200, [0, 0.5], 1, 1100],
    [2199, 2200, [0, 0.5], 1, 1],
    [2200 * 1000 + 5, 2200, [0, 0.5], 0, 1095],
    // uneven looks of 1.8 s: 0, 20, 40 and 70 %
    [359, 1800, [0, 0.2, 0.4, 0.7], 0, 1],
    [360, 1800, [0, 0.2, 0.4, 0.7], 1, 360],
    [1259.5, 1800, [0, 0.2, 0.4, 0.7], 2, 1],
    [1260, 1800, [0, 0.2, 0.4, 0.7], 3, 540],
  ])("at %d in a cycle of %d with looks at %j: look %d, the next in %d ms", (epoch, period, starts, step, next) => {
    expect(heldStep(epoch, period, starts)).toEqual({ step, nextInMs: next });
  });
});

describe("useHeldSteps", () => {
  let root: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const Dot = ({ shown = true }: { shown?: boolean }) => {
    const pulse = useHeldSteps(2200, [0, 0.5]);
    return shown ? <span class="dot" ref={pulse} /> : null;
  };
  const look = () => root.querySelector(".dot")?.getAttribute(STEP_ATTRIBUTE);

  it("shows the look of the wall clock and switches it at each half of the cycle", () => {
    vi.setSystemTime(2200 * 500 + 1000);
    act(() => render(<Dot />, root));
    expect(look()).toBe("0");
    act(() => void vi.advanceTimersByTime(99));
    expect(look()).toBe("0");
    act(() => void vi.advanceTimersByTime(1));
    expect(look()).toBe("1");
    act(() => void vi.advanceTimersByTime(1100));
    expect(look()).toBe("0");
    // One timer at a time, whatever the number of switches.
    act(() => void vi.advanceTimersByTime(22_000));
    expect(vi.getTimerCount()).toBe(1);
  });

  it("runs no timer while the document is hidden and takes the moment's look when shown", () => {
    vi.setSystemTime(2200 * 500);
    act(() => render(<Dot />, root));
    const hidden = vi.spyOn(document, "hidden", "get").mockReturnValue(true);
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(vi.getTimerCount()).toBe(0);
    act(() => void vi.advanceTimersByTime(1500));
    expect(look()).toBe("0");

    hidden.mockReturnValue(false);
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(look()).toBe("1");
    expect(vi.getTimerCount()).toBe(1);
  });

  it("stops when its element or its component goes", () => {
    act(() => render(<Dot />, root));
    expect(vi.getTimerCount()).toBe(1);
    act(() => render(<Dot shown={false} />, root));
    expect(vi.getTimerCount()).toBe(0);
    act(() => render(<Dot />, root));
    expect(vi.getTimerCount()).toBe(1);
    act(() => render(null, root));
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("reduced motion", () => {
  let root: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const Dot = () => <span class="dot" ref={useHeldSteps(2200, [0, 0.5])} />;
  const Globe = () => <span class="globe" data-rotation={useSpin()} />;
  const look = () => root.querySelector(".dot")!.getAttribute(STEP_ATTRIBUTE);
  const rotation = () => Number(root.querySelector(".globe")!.getAttribute("data-rotation"));

  it("a held pulse stands at its first look with no timer while it is asked for, and follows the setting's change", () => {
    const setting = fakeReducedMotion(true);
    vi.setSystemTime(2200 * 500 + 1500); // the second look's half
    act(() => render(<Dot />, root));
    expect(look()).toBe("0");
    expect(vi.getTimerCount()).toBe(0);
    act(() => void vi.advanceTimersByTime(5_000));
    expect(look()).toBe("0");

    act(() => setting.set(false));
    expect(vi.getTimerCount()).toBe(1);
    act(() => void vi.advanceTimersByTime(1_100));
    const moving = look();
    act(() => void vi.advanceTimersByTime(1_100));
    expect(look()).not.toBe(moving);

    act(() => setting.set(true));
    expect(look()).toBe("0");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("the globe does not turn while it is asked for, and turns again once it is not", () => {
    const setting = fakeReducedMotion(false);
    act(() => render(<Globe />, root));
    act(() => void vi.advanceTimersByTime(600));
    const turning = rotation();
    expect(turning).not.toBe(20);

    act(() => setting.set(true));
    expect(vi.getTimerCount()).toBe(0);
    act(() => void vi.advanceTimersByTime(5_000));
    expect(rotation()).toBe(turning);

    act(() => setting.set(false));
    act(() => void vi.advanceTimersByTime(600));
    expect(rotation()).not.toBe(turning);
  });

  it("the globe mounted while it is asked for never turns", () => {
    fakeReducedMotion(true);
    act(() => render(<Globe />, root));
    act(() => void vi.advanceTimersByTime(5_000));
    expect(rotation()).toBe(20);
    expect(vi.getTimerCount()).toBe(0);
  });
});
