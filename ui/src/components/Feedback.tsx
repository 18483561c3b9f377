// The answer a page gives to an action: one strip whose tone says whether the
// action worked (success), was only stored and not yet enforced (warning) or
// failed (danger). It has a line of its own under the page header, outside
// the page's scroll box: it covers nothing, and its coming and going moves
// nothing, since the line is there whether or not it holds an answer.
import { createContext, type ComponentChildren } from "preact";
import { createPortal } from "preact/compat";
import { useContext, useState } from "preact/hooks";
import { Icon } from "../shell/icons";

export type FeedbackTone = "success" | "warning" | "danger";

export interface Feedback {
  text: string;
  tone: FeedbackTone;
  /** What the engine said, word for word: behind "Details", for the curious and for a bug report. */
  detail?: string;
}

export const feedback = (text: string, tone: FeedbackTone, detail?: string): Feedback =>
  detail ? { text, tone, detail } : { text, tone };

const SUFFIX: Record<FeedbackTone, string> = { success: "success", warning: "warning", danger: "error" };

/** The shell's answer line of the current page; none outside the shell (the strip then stands in the page). */
export const AnswerLineContext = createContext<HTMLElement | null>(null);

/** The line itself, as the shell places it: `onMount` hands its element to the pages. */
export function AnswerLine({ onMount }: { onMount: (el: HTMLElement | null) => void }) {
  return <div class="answer-line" data-testid="answer-line" ref={onMount} />;
}

export function AnswerLineProvider({ line, children }: { line: HTMLElement | null; children: ComponentChildren }) {
  return <AnswerLineContext.Provider value={line}>{children}</AnswerLineContext.Provider>;
}

/** `prefix` names the strip for tests: prefix-success, prefix-warning or prefix-error. */
export function FeedbackStrip({ value, prefix, onClose }: { value: Feedback | null; prefix: string; onClose: () => void }) {
  const line = useContext(AnswerLineContext);
  const [open, setOpen] = useState(false);
  const strip = value ? (
    <div
      class={`strip feedback ${value.tone}`}
      role={value.tone === "success" ? "status" : "alert"}
      data-testid={`${prefix}-${SUFFIX[value.tone]}`}
      data-feedback={value.tone}
    >
      <span class="feedback-text" title={value.detail ?? value.text}>
        {value.text}
      </span>
      {value.detail ? (
        <button class="feedback-more" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? "Hide details" : "Details"}
        </button>
      ) : null}
      <button class="feedback-close" aria-label="Close" title="Close" onClick={onClose}>
        <Icon name="x" size={14} />
      </button>
      {value.detail && open ? (
        <div class="feedback-detail mono" data-testid={`${prefix}-detail`}>
          {value.detail}
        </div>
      ) : null}
    </div>
  ) : null;
  if (line) return createPortal(strip, line);
  return <div class="feedback-inline">{strip}</div>;
}
