/*
 * Answers `get_app_version` and `greet` itself, reading arguments and writing replies with the
 * program's own JSON code. Each successful reply is a JSON string, and for other commands the
 * handler returns false.
 */
#include <optional>

#include "app/context.hpp"
#include "app/run.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace pelvorn::app {

namespace {

std::string json_string(std::string_view s) {
  std::string out;
  json::append_escaped(out, s);
  return out;
}

void greet(platform::Invoke& invoke) {
  json::Reader reader(invoke.args);
  std::optional<std::string> name;
  if (reader.begin_object()) {
    std::string key;
    while (reader.next_key(key)) {
      // The first name that is not null wins: {"name":null,"name":"Ann","name":"Bo"} greets Ann. A
      // null is skipped, so null alone counts as a missing key.
      if (key == "name" && !name && reader.peek_kind() != json::Kind::Null) {
        std::string value;
        if (!reader.read_string(value)) break;
        name = std::move(value);
      } else {
        reader.skip_value();
      }
    }
  }
  // Tested before the name, so a reader failure after a good name still rejects the call.
  if (reader.failed()) {
    invoke.responder.reject_text("invalid args `name` for command `greet`: " + reader.error());
  } else if (!name) {
    invoke.responder.reject_text("command greet missing required key name");
  } else {
    invoke.responder.resolve(json_string("Pelvorn core online on windows. Hello, " + *name + "!"));
  }
}

}  // namespace

platform::CommandDispatcher stand_in_invoke_handler() {
  return [](platform::Invoke& invoke) {
    if (invoke.command == "get_app_version") {
      invoke.responder.resolve(json_string(kVersion));
      return true;
    }
    if (invoke.command == "greet") {
      greet(invoke);
      return true;
    }
    return false;
  };
}

}  // namespace pelvorn::app
