/*
 * Holds the parts of the shell that need no window system: answering invokes, sharing named state,
 * splitting command names, and deciding by label, address or file ending. A Responder hands its
 * reply function out once through a shared state. The registry and the responder lock a mutex
 * around their data; the permission table takes no lock, so filling it must not overlap with reads
 * from other threads.
 */
#include "shell/shell.hpp"

#include <algorithm>
#include <array>

#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace pelvorn::platform {

// Shared by the copies of a Responder. When the last one goes without an answer, the destructor
// sends a failure, so the caller is not left waiting. It needs no lock, as no other owner remains.
struct Responder::State {
  std::mutex mutex;
  Reply reply;  // empty once answered
  ~State() {
    if (reply) {
      std::string text;
      json::append_escaped(text, "invoke dropped without an answer");
      reply(false, std::move(text));
    }
  }
};

Responder::Responder(Reply reply) : state_(std::make_shared<State>()) { state_->reply = std::move(reply); }

void Responder::answer(bool ok, std::string json) const {
  Reply reply;
  {
    std::lock_guard lock(state_->mutex);
    // Taking the function out under the lock makes the first answer win; later ones find it empty
    // and do nothing. It is called after the lock is released, so a reply that uses this responder
    // again does not deadlock.
    reply = std::exchange(state_->reply, nullptr);
  }
  if (reply) reply(ok, std::move(json));
}

void Responder::reject_text(std::string_view text) const {
  std::string json;
  json::append_escaped(json, text);
  reject(std::move(json));
}

bool Responder::answered() const {
  std::lock_guard lock(state_->mutex);
  return !state_->reply;
}

bool StateRegistry::put(std::string name, Entry entry) {
  std::lock_guard lock(mutex_);
  // A name already present keeps its first entry, and the result is then false.
  return entries_.try_emplace(std::move(name), std::move(entry)).second;
}

std::optional<StateRegistry::Entry> StateRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::nullopt;
  // Returns a copy, which stays usable after the lock is released.
  return it->second;
}

std::optional<ShellCommandKey> parse_shell_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto bar = name.find('|');
  // Both parts must be non-empty: "plugin:opener|open_url" gives "opener" and "open_url", while
  // "plugin:|x" and "plugin:x|" give none. Only the first bar splits.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return ShellCommandKey{name.substr(0, bar), name.substr(bar + 1)};
}

void PermissionTable::allow(std::string key, std::vector<std::string> labels) {
  // Replaces an earlier list for the same key rather than adding to it.
  entries_[std::move(key)] = std::move(labels);
}

bool PermissionTable::allows(std::string_view key, std::string_view label) const {
  const auto* labels = labels_of(key);
  // A key without an entry is refused for every label; labels must match exactly.
  return labels && std::find(labels->begin(), labels->end(), label) != labels->end();
}

const std::vector<std::string>* PermissionTable::labels_of(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  return it == entries_.end() ? nullptr : &it->second;
}

bool open_url_allowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = text::ascii_lower(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto" || scheme == "tel") return true;
  if (scheme == "http" || scheme == "https") return rest.starts_with("//");
  return false;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Type, 14> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/c" has no ending and gets the general
  // type, while "img/LOGO.PNG" is looked up as ".png".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string ext = text::ascii_lower(key.substr(dot));
  for (const auto& t : types) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace pelvorn::platform
