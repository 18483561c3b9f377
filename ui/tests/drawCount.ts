// Counts how often a component is drawn (rendered again) while a test runs:
// a memoised component that is skipped is not drawn.
import { options, type VNode } from "preact";

export function countDraws<P>(name: string, pick: (props: P) => string | null) {
  const before = options.diffed;
  const drawn: string[] = [];
  options.diffed = (vnode: VNode) => {
    if (typeof vnode.type === "function" && (vnode.type as { name?: string }).name === name) {
      const id = pick(vnode.props as unknown as P);
      if (id !== null) drawn.push(id);
    }
    before?.(vnode);
  };
  return { drawn, stop: () => (options.diffed = before) };
}
