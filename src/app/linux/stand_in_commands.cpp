/*
 * Answers `get_app_version` and `greet` directly, with replies as JSON text, and leaves other
 * commands unanswered by returning false.
 */
#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/run.hpp"

namespace pelvorn::app {

platform::CommandDispatcher stand_in_invoke_handler() {
  return [](platform::Invoke& invoke) {
    if (invoke.command == "get_app_version") {
      invoke.responder.resolve(nlohmann::json(std::string(kVersion)).dump());
      return true;
    }
    if (invoke.command == "greet") {
      // With exceptions off, malformed text gives a discarded value, which is no object and so
      // ends in the missing-key rejection.
      const auto args = nlohmann::json::parse(invoke.args, nullptr, false);
      // `find` is asked only of an object; an empty one yields `end()`.
      const auto it = args.is_object() ? args.find("name") : args.end();
      if (!args.is_object() || it == args.end()) {
        invoke.responder.reject_text("invalid args `name` for command `greet`: missing key `name`");
      } else if (!it->is_string()) {
        invoke.responder.reject_text("invalid args `name` for command `greet`: expected a string");
      } else {
        invoke.responder.resolve(
            nlohmann::json("Pelvorn core online on windows. Hello, " + it->get<std::string>() + "!").dump());
      }
      return true;
    }
    return false;
  };
}

}  // namespace pelvorn::app
