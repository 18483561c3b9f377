// The invoke bridge on WebKitGTK: the page's script message with a reply.
// An invoke is accepted only from a page of the app's own origin; a shell
// command only from a window the permission table lists for it; every other
// name goes to the program's dispatcher.

#include "shell/linux/app.hpp"
#include "shell/page_bridge.hpp"

namespace pelvorn::shell::gtk {

namespace {

using nlohmann::json;

std::string json_text(std::string_view s) { return dump_json(json(std::string(s))); }

platform::Responder make_responder(const std::shared_ptr<GtkApp>& app, WebKitScriptMessageReply* reply,
                                   JSCContext* js) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  std::weak_ptr<GtkApp> weak = app;
  return platform::Responder([weak, reply, js](bool ok, std::string value) {
    // The answer is checked on the thread that gives it: a list of
    // hundreds of rows takes milliseconds to read, which the main thread
    // would take from the windows' drawing.
    std::string body = "{\"ok\":";
    body += ok ? "true" : "false";
    body += ",\"value\":";
    body += json::accept(value) ? value : json_text("the native side gave an answer that is not JSON");
    body += "}";
    // The reply is the text, read by the page: made into objects here, the
    // answer would be read a second time on the main thread and then copied
    // object by object into the page's process.
    auto answer = [reply, js, body = std::move(body)] {
      JSCValue* v = jsc_value_new_string(js, body.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    auto self = weak.lock();
    if (!self) return;  // the shell is gone; the page is gone with it
    if (self->on_main_thread()) {
      answer();
    } else {
      self->post(std::move(answer));
    }
  });
}

}  // namespace

void GtkApp::handle_message(GtkWindowImpl& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  platform::Responder responder = make_responder(shared_from_this(), reply, jsc_value_get_context(message));
  const char* uri = window.alive() ? webkit_web_view_get_uri(window.view()) : nullptr;
  if (!uri || !is_app_page(uri)) {
    responder.reject_text("invoke refused: the page is not one of the app's own");
    return;
  }
  if (!jsc_value_is_string(message)) {
    responder.reject_text("invoke: the message is not text");
    return;
  }
  char* text = jsc_value_to_string(message);
  // The message object holds the arguments one level down.
  if (text && json_nested_deeper_than(text, kMaxArgumentDepth + 1)) {
    g_free(text);
    responder.reject_text(kTooDeepText);
    return;
  }
  const json msg = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    responder.reject_text("invoke: malformed message");
    return;
  }
  const std::string command = msg["cmd"].get<std::string>();
  const json args = msg.contains("args") ? msg["args"] : json::object();
  if (!args.is_object()) {
    responder.reject_text("invoke " + command + ": the arguments must be a JSON object");
    return;
  }
  if (auto key = platform::parse_shell_command(command)) {
    if (!config_.permissions.allows(command, window.label())) {
      responder.reject_text(command + " not allowed on window " + window.label());
      return;
    }
    run_shell_command(*this, *this, config_, window.label(), *key, args, responder);
    return;
  }
  platform::Invoke invoke{command, dump_json(args), window.label(), responder};
  bool handled = false;
  try {
    handled = config_.invoke_handler && config_.invoke_handler(invoke);
  } catch (const std::exception& e) {
    responder.reject_text("command " + command + " failed: " + e.what());
    return;
  }
  if (!handled) responder.reject_text(platform::command_not_found_text(command));
}

}  // namespace pelvorn::shell::gtk
