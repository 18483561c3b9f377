// A name from outside on the page: isolated from the text around it (a
// right-to-left name cannot turn what follows it round), its hidden
// characters written out and marked (visible.ts), its spaces kept as they
// are (two stay two).
import { visiblePieces } from "../visible";

export function Name({ value, class: cls }: { value: string | null | undefined; class?: string }) {
  return (
    <bdi class={cls ? `name ${cls}` : "name"}>
      {visiblePieces(value ?? "").map((p, i) =>
        p.hidden ? (
          <span key={i} class="name-hidden">
            {p.text}
          </span>
        ) : (
          p.text
        ),
      )}
    </bdi>
  );
}

/**
 * A text the native side built and made visible (an alert's title or
 * detail, a sync message): shown as it comes, isolated from its neighbours.
 */
export function Shown({ text, class: cls }: { text: string | null | undefined; class?: string }) {
  return <bdi class={cls ? `shown ${cls}` : "shown"}>{text ?? ""}</bdi>;
}

/** The name, or `none` (a dash) when there is none. */
export const nameOr = (value: string | null | undefined, none = "—") => (value ? <Name value={value} /> : none);
