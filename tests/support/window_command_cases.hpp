/*
 * Replays scripted window commands against a shell and compares the replies with fixed answers. A
 * driver opens the window a case describes, then sends the steps through its invoke, and what
 * comes back is a success flag with JSON text. A driver that has a platform::App at hand can
 * forward invoke to invoke_shell_command, which waits for the reply while the loop turns. The
 * steps of a case share one window and see what earlier steps did to it, so their order is part of
 * the case.
 */
#pragma once
// One table of window-command cases that every shell must answer alike:
// each case opens a window from a definition and runs its steps, commands
// as a page of that window invokes them, with the answer each must give.
// A shell's test gives a driver (open a window, invoke, run the loop) and
// calls run_window_command_cases.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "shell/window_commands.hpp"

namespace pelvorn::testing {

// Failures carry JSON text as well: an error message is a JSON string, so its quotes belong to the
// value, as in "\"window not found\"".
struct CommandReply {
  bool ok = false;
  std::string value;  // JSON text
};

// The runner holds a driver by reference and calls open, settle, the steps, a closing invoke and
// settle again for each case, so one driver has to serve many windows in turn.
class WindowCommandDriver {
 public:
  virtual ~WindowCommandDriver() = default;
  // The label in `def` is what later calls pass as `caller`. Returning false ends the whole run,
  // not just the current case, because the runner asserts on it.
  virtual bool open(const platform::WindowDefinition& def) = 0;
  // The reply, once it came (the loop runs until then); the page of window
  // `caller` asks.
  virtual CommandReply invoke(const std::string& caller, const std::string& command, const std::string& args) = 0;
  // Runs the loop a while: what was posted runs, windows settle.
  virtual void settle() = 0;
};

// Runs shell command `command` as the page of window `caller` asks it, and
// the loop through `settle` until the reply came.
inline CommandReply invoke_shell_command(platform::App& app, shell::ShellHooks& hooks,
                                         const platform::ShellConfig& config, const std::string& caller,
                                         const std::string& command, const std::string& args,
                                         const std::function<void()>& settle) {
  // A command the parser does not know is answered here, without reaching the shell or turning the
  // loop.
  auto key = platform::parse_shell_command(command);
  if (!key) return {false, "\"not a shell command\""};
  // Stays empty until the responder is called, which keeps "no answer yet" apart from an answer
  // that reports failure.
  std::optional<CommandReply> reply;
  platform::Responder responder([&reply](bool ok, std::string value) { reply = CommandReply{ok, std::move(value)}; });
  // `args` must be valid JSON text, since this form of parse throws on anything else.
  shell::run_shell_command(app, hooks, config, caller, *key, nlohmann::json::parse(args), responder);
  // The reply is tested before each turn: a command that answers during the call above costs no
  // settle, and one that stays silent gives up after 200 turns instead of hanging the test.
  for (int i = 0; i < 200 && !reply; ++i) settle();
  return reply.value_or(CommandReply{false, "\"no answer\""});
}

// The defaults describe a plain order that succeeds and returns nothing: {"plugin:window|hide"}
// sends an empty object and expects ok with null.
struct CommandStep {
  const char* command;  // "plugin:window|is_visible"; "settle" runs the loop
  const char* args = "{}";
  // Compared even when the answer is "*", so a step that takes any value still has to succeed or
  // fail as stated.
  bool ok = true;
  // The answer's JSON, compared as JSON; "*" takes any answer; "=CMD" must
  // equal the answer CMD gives right after.
  const char* answer = "null";
};

// `shape` is a plain function pointer, so the lambdas in the table cannot capture anything; they
// change the definition they are given and nothing else.
struct WindowCommandCase {
  const char* name;
  void (*shape)(platform::WindowDefinition&);
  std::vector<CommandStep> steps;
};

// Gives the common starting window, which a case's shape then alters. Several expected answers
// rest on these values, so changing one here means changing the table too.
inline platform::WindowDefinition case_window(const std::string& label) {
  platform::WindowDefinition d;
  d.label = label;
  d.title = "Case " + label;
  d.inner_size = {320, 200};
  // The geometry case reads this back as x 60 and y 80 before it moves the window.
  d.position = platform::PhysicalPosition{60, 80};
  // Without a frame the outer size equals the inner size and both positions agree, which the
  // geometry case checks with its "=" answers.
  d.decorations = false;
  d.visible = true;
  d.focused = false;
  return d;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// and the pointers in it stay valid.
inline const std::vector<WindowCommandCase>& window_command_cases() {
  using D = platform::WindowDefinition;
  // Two rows show why the settle steps matter. After close the window still answers is_visible
  // with true, and after one settle the same question fails with "window not found". In the
  // geometry row set_position gets 90.4 and 110.6, and once the loop has run the position reads 90
  // and 111, so fractions round to the nearest whole pixel.
  static const std::vector<WindowCommandCase> cases = {
      {"hide_and_show", [](D&) {},
       {{"plugin:window|is_visible", "{}", true, "true"},
        {"plugin:window|hide"},
        {"plugin:window|is_visible", "{}", true, "false"},
        {"plugin:window|show"},
        {"plugin:window|is_visible", "{}", true, "true"}}},
      {"maximize_keeps_a_hidden_window_hidden", [](D& d) { d.visible = false; d.resizable = true; },
       {{"plugin:window|maximize"}, {"settle"}, {"plugin:window|is_visible", "{}", true, "false"}}},
      {"set_focus_shows_a_hidden_window", [](D& d) { d.visible = false; },
       {{"plugin:window|set_focus"}, {"settle"}, {"plugin:window|is_visible", "{}", true, "true"}}},
      {"unminimize_of_a_window_not_minimized", [](D&) {},
       {{"plugin:window|unminimize"}, {"plugin:window|is_visible", "{}", true, "true"},
        {"plugin:window|is_minimized", "{}", true, "false"}}},
      {"close_answers_before_the_window_goes", [](D&) {},
       {{"plugin:window|close"},
        {"plugin:window|is_visible", "{}", true, "true"},
        {"settle"},
        {"plugin:window|is_visible", "{}", false, "\"window not found\""}}},
      {"start_dragging_answers_at_once", [](D&) {}, {{"plugin:window|start_dragging"}, {"settle"}}},
      {"switches_of_the_definition", [](D& d) { d.maximizable = false; d.minimizable = false; d.closable = false; },
       {{"plugin:window|is_maximizable", "{}", true, "false"},
        {"plugin:window|is_minimizable", "{}", true, "false"},
        {"plugin:window|is_closable", "{}", true, "false"},
        {"plugin:window|is_enabled", "{}", true, "true"},
        {"plugin:window|is_decorated", "{}", true, "false"},
        {"plugin:window|is_fullscreen", "{}", true, "false"},
        {"plugin:window|is_maximized", "{}", true, "false"}}},
      {"maximizable_needs_resizable", [](D& d) { d.resizable = false; },
       {{"plugin:window|is_maximizable", "{}", true, "false"},
        {"plugin:window|is_minimizable", "{}", true, "true"},
        {"plugin:window|is_resizable", "{}", true, "false"},
        {"plugin:window|set_size", R"({"width":300,"height":180})"},
        {"settle"},
        {"plugin:window|is_resizable", "{}", true, "false"}}},
      {"resizable", [](D& d) { d.resizable = true; }, {{"plugin:window|is_resizable", "{}", true, "true"}}},
      {"geometry_of_a_frameless_window", [](D&) {},
       {{"plugin:window|scale_factor", "{}", true, "1.0"},
        {"plugin:window|inner_size", "{}", true, R"({"width":320,"height":200})"},
        {"plugin:window|outer_size", "{}", true, "=plugin:window|inner_size"},
        {"plugin:window|outer_position", "{}", true, R"({"x":60,"y":80})"},
        {"plugin:window|inner_position", "{}", true, "=plugin:window|outer_position"},
        {"plugin:window|set_position", R"({"x":90.4,"y":110.6})"},
        {"settle"},
        {"plugin:window|outer_position", "{}", true, R"({"x":90,"y":111})"}}},
      {"title_and_windows", [](D&) {},
       {{"plugin:window|title", "{}", true, "*"},
        {"plugin:window|get_all_windows", "{}", true, "*"},
        {"plugin:window|available_monitors", "{}", true, "*"},
        {"plugin:window|theme", "{}", true, "null"}}},
      {"arguments_are_checked", [](D&) {},
       {{"plugin:window|set_position", R"({"x":"1","y":2})", false, "\"set_position needs numbers x and y\""},
        {"plugin:window|set_size", R"({"width":1})", false, "\"set_size needs numbers width and height\""},
        {"plugin:window|set_always_on_top", "{}", false, "\"set_always_on_top needs a boolean value\""},
        {"plugin:window|show", R"({"label":"nobody"})", false, "\"window not found\""},
        {"plugin:window|fly", "{}", false, "\"plugin:window|fly is not available in this shell\""},
        {"plugin:event|emit_to", R"({"event":"x"})", false, "\"emit_to needs a target label\""},
        {"plugin:event|emit", "{}", false, "\"emit needs an event name\""},
        {"plugin:app|supports_multiple_windows", "{}", true, "true"},
        {"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})", false,
         "\"opening file:///etc/passwd is not allowed\""}}},
      {"pointer_and_monitors", [](D&) {},
       {{"plugin:window|cursor_position", "{}", true, "*"},
        {"plugin:window|monitor_from_point", R"({"x":1,"y":1})", true, "=plugin:window|primary_monitor"},
        {"plugin:window|monitor_from_point", R"({"x":-100000,"y":-100000})", true, "null"},
        {"plugin:window|monitor_from_point", R"({"x":1})", false, "\"monitor_from_point needs numbers x and y\""},
        {"plugin:window|activity_name", "{}", false, "\"plugin:window|activity_name is not available in this shell\""},
        {"plugin:window|scene_identifier", "{}", false,
         "\"plugin:window|scene_identifier is not available in this shell\""}}},
      {"always_on_top", [](D&) {},
       {{"plugin:window|set_always_on_top", R"({"value":true})"},
        {"plugin:window|is_always_on_top", "{}", true, "true"},
        {"plugin:window|set_always_on_top", R"({"value":false})"},
        {"plugin:window|is_always_on_top", "{}", true, "false"}}},
  };
  return cases;
}

// Has to return void, because ASSERT_TRUE leaves the function with a bare return.
inline void run_window_command_cases(WindowCommandDriver& driver) {
  int n = 0;
  for (const auto& c : window_command_cases()) {
    SCOPED_TRACE(c.name);
    // Numbered from case-1 upwards, so no two windows of a run share a label and a reply cannot
    // come from an earlier case's window.
    auto def = case_window("case-" + std::to_string(++n));
    c.shape(def);
    ASSERT_TRUE(driver.open(def));
    driver.settle();
    for (const auto& step : c.steps) {
      // Copied into a string so that the comparison below looks at the characters and not at
      // pointers.
      const std::string command = step.command;
      if (command == "settle") {
        driver.settle();
        continue;
      }
      const CommandReply reply = driver.invoke(def.label, command, step.args);
      EXPECT_EQ(reply.ok, step.ok) << command << " " << step.args << " -> " << reply.value;
      const std::string answer = step.answer;
      // Skips the value alone; the success flag was already compared above.
      if (answer == "*") continue;
      std::string expected = answer;
      // The second command is asked after the first, in the same window and with empty arguments.
      // For outer_size with "=plugin:window|inner_size" both replies must therefore hold the same
      // width and height.
      if (answer.starts_with("=")) expected = driver.invoke(def.label, answer.substr(1), "{}").value;
      // Comparing parsed values ignores the order of object members and treats 1 and 1.0 as equal.
      // With exceptions switched off, malformed text gives a discarded value instead of throwing
      // out of the test.
      EXPECT_EQ(nlohmann::json::parse(reply.value, nullptr, false), nlohmann::json::parse(expected, nullptr, false))
          << command << " " << step.args << " -> " << reply.value << ", not " << expected;
    }
    // What is left of the case's window goes before the next one.
    driver.invoke(def.label, "plugin:window|close", "{}");
    // Close answers before the window is gone, so the loop has to run once more here. The reply to
    // close is ignored because the case may have closed its window itself.
    driver.settle();
  }
}

}  // namespace pelvorn::testing
