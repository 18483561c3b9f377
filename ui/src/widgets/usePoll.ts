import { useState } from "preact/hooks";
import { useLive, usePolling } from "../components/hooks";

/**
 * Polls when shown and then every `intervalMs`: the calls of one poll start
 * together and their answers count only when all of them succeed. A failed
 * poll keeps the last answer (null before the first).
 */
export function useWidgetPoll<T>(poll: () => Promise<T>, intervalMs: number, onAnswer?: (answer: T) => void): T | null {
  const [answer, setAnswer] = useState<T | null>(null);
  const live = useLive();
  usePolling(() => {
    poll().then(
      (a) => {
        if (!live.current) return;
        onAnswer?.(a);
        setAnswer(a);
      },
      () => undefined,
    );
  }, intervalMs);
  return answer;
}
