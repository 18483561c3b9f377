// A group of buttons of which one is chosen, as a radio group.
export function SegmentedControl<Id extends string>(props: {
  options: readonly { id: Id; label: string }[];
  value: Id;
  onChange: (id: Id) => void;
  label?: string;
}) {
  // A radio group: one Tab stop, the arrow keys (and Home / End) move the
  // choice and the focus together.
  const index = props.options.findIndex((o) => o.id === props.value);
  const onKeyDown = (e: KeyboardEvent) => {
    const n = props.options.length;
    const step: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    let next: number;
    if (e.key in step) next = (Math.max(index, 0) + step[e.key] + n) % n;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = n - 1;
    else return;
    e.preventDefault();
    const group = e.currentTarget as HTMLElement;
    props.onChange(props.options[next].id);
    group.querySelectorAll<HTMLElement>("[role=radio]")[next]?.focus();
  };
  return (
    <div class="segmented" role="radiogroup" aria-label={props.label} onKeyDown={onKeyDown}>
      {props.options.map((o, i) => (
        <button
          key={o.id}
          class={o.id === props.value ? "active" : ""}
          role="radio"
          aria-checked={o.id === props.value}
          tabIndex={i === Math.max(index, 0) ? 0 : -1}
          onClick={() => props.onChange(o.id)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
