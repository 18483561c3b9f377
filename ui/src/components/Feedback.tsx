// The answer a page gives to an action: one strip whose tone says whether the
// action worked (success), was only stored and not yet enforced (warning) or
// failed (danger). It stays in view at the top of the page area.
export type FeedbackTone = "success" | "warning" | "danger";

export interface Feedback {
  text: string;
  tone: FeedbackTone;
}

export const feedback = (text: string, tone: FeedbackTone): Feedback => ({ text, tone });

const SUFFIX: Record<FeedbackTone, string> = { success: "success", warning: "warning", danger: "error" };

/** `prefix` names the strip for tests: prefix-success, prefix-warning or prefix-error. */
// The strip sits in a slot that is always there and takes no room, so its
// coming and going never moves the page under the pointer.
export function FeedbackStrip({ value, prefix }: { value: Feedback | null; prefix: string }) {
  return (
    <div class="feedback-slot">
      {value ? (
        <div
          class={`strip feedback ${value.tone}`}
          role={value.tone === "success" ? "status" : "alert"}
          data-testid={`${prefix}-${SUFFIX[value.tone]}`}
          data-feedback={value.tone}
        >
          {value.text}
        </div>
      ) : null}
    </div>
  );
}
