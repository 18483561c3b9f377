// How the relay reads the program's resource filters and responses.

// A filter's pattern: "*" any run of characters, "?" one.
export function wildcard(pattern) {
  const re = pattern.replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".");
  return new RegExp(`^${re}$`);
}

// "Name: value\r\n" lines, as the program hands them to CreateWebResourceResponse.
export function headerObject(text) {
  const out = {};
  for (const line of String(text ?? "").split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon > 0) out[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return out;
}
