// Commands about the program itself.

#include "commands/bodies.hpp"
#include "platform/system_name.hpp"

namespace pelvorn::commands {

Answer greet(CommandContext&, const Args& args) {
  return json_text("Pelvorn core online on " + std::string(platform::system_id()) + ". Hello, " +
                   args.text("name").value_or("") + "!");
}

Answer get_app_version(CommandContext&, const Args&) { return json_text(kAppVersion); }

Answer set_update_gate_active(CommandContext&, const Args& args) {
  // A missing flag counts as false and clears the gate. While it is set, closing the main window
  // ends the program instead of hiding the window.
  update_gate().store(args.flag("active").value_or(false));
  return std::string("null");
}

}  // namespace pelvorn::commands
