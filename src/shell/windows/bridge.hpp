#pragma once
// The native half of the invoke bridge on WebView2: the page posts
// {"id": N, "message": {"cmd": name, "args": {...}}} as a web message; the
// answer goes back as {"kind": "reply", "id": N, "ok": bool, "value": JSON}
// and events as {"kind": "event", "event": name, "payload": JSON}.
//
// An invoke is accepted only from a page of the app's own origin; a shell
// command ("plugin:family|command") only from a window whose label the
// permission table lists for it; every other name goes to the program's
// dispatcher ("Command X not found" when it declines).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace pelvorn::shell::win {

struct PageMessage {
  std::uint64_t id = 0;  // 0: no usable id, nothing can be answered
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string error;  // set when the message is not a well-formed invoke
};

PageMessage parse_page_message(std::string_view text);

std::string reply_message(std::uint64_t id, bool ok, std::string_view value_json);
// None when the payload is not JSON.
std::optional<std::string> event_message(std::string_view event, std::string_view payload_json);

using ShellCommandRunner =
    std::function<void(platform::ShellCommandKey key, const nlohmann::json& args, const platform::Responder&)>;

struct InvokeRoutes {
  const platform::PermissionTable* permissions = nullptr;
  platform::CommandDispatcher dispatcher;
  ShellCommandRunner shell_command;
};

// Handles one web message from the window labelled `label`, whose page
// shows `source`. `send` gets each reply message once, on the thread that
// answers (the caller moves it to the main thread).
void handle_page_message(const InvokeRoutes& routes, const std::string& label, std::string_view source,
                         std::string_view text, std::function<void(std::string)> send);

}  // namespace pelvorn::shell::win
