import { useEffect, useState } from "preact/hooks";
import { parseHash, routeFor, type Location } from "./routes";

export function navigate(to: string): void {
  window.location.hash = to;
}

/**
 * The current route. An unknown path is replaced by "/" in place, so a step
 * back in the history never returns to it.
 */
export function useHashRoute(): Location {
  const read = (): Location => {
    const loc = parseHash(window.location.hash);
    if (routeFor(loc.path)) return loc;
    const url = new URL(window.location.href);
    url.hash = "/";
    window.history.replaceState(window.history.state, "", url);
    return parseHash("#/");
  };
  const [loc, setLoc] = useState(read);
  useEffect(() => {
    const onChange = () => setLoc(read());
    window.addEventListener("hashchange", onChange);
    onChange();
    return () => window.removeEventListener("hashchange", onChange);
  }, []);
  return loc;
}
