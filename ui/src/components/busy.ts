// A button whose action is running, or has to wait for another, stays in the
// tab order and keeps the keyboard focus: it is aria-disabled, never disabled
// (a disabled button hands the focus to the page), and its click does nothing
// meanwhile. `running` marks the one whose own call runs.

export interface HeldButton {
  "aria-disabled": boolean;
  "aria-busy": boolean;
  onClick: () => void;
}

export function heldWhile(held: boolean, action: () => unknown, running = held): HeldButton {
  return {
    "aria-disabled": held,
    "aria-busy": running,
    onClick: () => {
      if (!held) void action();
    },
  };
}
