/*
 * Turns the text of one web message into a refusal, a shell command or a dispatcher call, and
 * builds the JSON texts that go back to the page. handle_page_message parses first, then wraps the
 * sender and the message id in a responder, so refusals and results leave through reply_message.
 * The checks run in order: usable id, page origin, parse error, then permission for shell
 * commands. Parse failures are carried in PageMessage::error rather than thrown.
 */
#include "shell/windows/bridge.hpp"

#include "shell/page_bridge.hpp"
#include "shell/windows/asset_origin.hpp"

namespace pelvorn::shell::win {

namespace {

using nlohmann::json;

std::string dump(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

}  // namespace

PageMessage parse_page_message(std::string_view text) {
  PageMessage out;
  // The arguments sit two levels down ({id, message: {cmd, args}}). Anything
  // deeper than the strict reader takes is refused before it is built, since
  // copying and writing a value is recursive; only the id is read then.
  if (json_nested_deeper_than(text, kMaxArgumentDepth + 2)) {
    // Values below depth 1 are dropped while parsing, so "message" stays as an empty object and
    // the deep part is never stored. "id" sits at depth 1 and survives.
    const json outer = json::parse(
        text, [](int depth, json::parse_event_t, json&) { return depth <= 1; }, false);
    if (outer.is_object()) {
      auto id = outer.find("id");
      if (id != outer.end() && id->is_number_unsigned()) out.id = id->get<std::uint64_t>();
    }
    out.error = std::string(kTooDeepText);
    return out;
  }
  const json msg = json::parse(text, nullptr, false);
  if (msg.is_object()) {
    auto id = msg.find("id");
    // A negative, fractional, textual or zero id leaves out.id at 0, which handle_page_message
    // drops without an answer.
    if (id != msg.end() && id->is_number_unsigned() && id->get<std::uint64_t>() > 0) out.id = id->get<std::uint64_t>();
  }
  if (!msg.is_object() || !msg.contains("message") || !msg["message"].is_object()) {
    out.error = "invoke: malformed message";
    return out;
  }
  const json& body = msg["message"];
  auto cmd = body.find("cmd");
  if (cmd == body.end() || !cmd->is_string()) {
    out.error = "invoke: malformed message";
    return out;
  }
  out.command = cmd->get<std::string>();
  // Missing args keep the default empty object; an explicit null is refused like any other
  // non-object.
  if (auto args = body.find("args"); args != body.end()) {
    if (!args->is_object()) {
      out.error = "invoke " + out.command + ": the arguments must be a JSON object";
      return out;
    }
    out.args = *args;
  }
  return out;
}

std::string reply_message(std::uint64_t id, bool ok, std::string_view value_json) {
  std::string out = "{\"kind\":\"reply\",\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") +
                    ",\"value\":";
  // Parsing again keeps broken text from spoiling the envelope: for id 7, ok true and value "{",
  // the page still gets a valid reply with ok true and the fixed sentence as its value.
  const json parsed = json::parse(value_json, nullptr, false);
  out += parsed.is_discarded() ? dump(json("the native side gave an answer that is not JSON")) : dump(parsed);
  out += "}";
  return out;
}

std::optional<std::string> event_message(std::string_view event, std::string_view payload_json) {
  const json payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return std::nullopt;
  return dump(json{{"kind", "event"}, {"event", std::string(event)}, {"payload", payload}});
}

void handle_page_message(const InvokeRoutes& routes, const std::string& label, std::string_view source,
                         std::string_view text, std::function<void(std::string)> send) {
  PageMessage msg = parse_page_message(text);
  if (msg.id == 0) return;  // nothing to answer to: not the bridge's message
  const std::uint64_t id = msg.id;
  platform::Responder responder(
      [id, send = std::move(send)](bool ok, std::string value) { send(reply_message(id, ok, value)); });
  if (!is_app_origin(source)) {
    responder.reject_text("invoke refused: the page is not one of the app's own");
    return;
  }
  if (!msg.error.empty()) {
    responder.reject_text(msg.error);
    return;
  }
  // A name that parses as a shell command never reaches the dispatcher, even when it is refused.
  if (auto key = platform::parse_shell_command(msg.command)) {
    if (!routes.permissions || !routes.permissions->allows(msg.command, label)) {
      responder.reject_text(msg.command + " not allowed on window " + label);
      return;
    }
    if (routes.shell_command) routes.shell_command(*key, msg.args, responder);
    return;
  }
  platform::Invoke invoke{msg.command, dump(msg.args), label, responder};
  bool handled = false;
  try {
    // Returning true means the dispatcher has taken over the answer; false, or no dispatcher at
    // all, becomes the not-found reply below.
    handled = routes.dispatcher && routes.dispatcher(invoke);
  } catch (const std::exception& e) {
    responder.reject_text("command " + msg.command + " failed: " + e.what());
    return;
  }
  if (!handled) responder.reject_text(platform::command_not_found_text(msg.command));
}

}  // namespace pelvorn::shell::win
