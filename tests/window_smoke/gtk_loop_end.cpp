// A stop asked of the program from outside ends the GTK shell's loop in
// order, so that what the program does before its exit runs.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "shell/linux/app.hpp"
#include "shell/start.hpp"

namespace pelvorn::shell::gtk {
namespace {

TEST(GtkLoopEnd, AStopSignalEndsTheLoopAndTheBeforeExitHookRuns) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    int before_exit = 0;
    platform::ShellConfig config;
    config.main_window.label = "main";
    config.main_window.visible = false;
    config.setup = [signal](const platform::AppHandle& app) -> platform::ShellResult {
      app->post([signal] { std::raise(signal); });
      return {};
    };
    config.before_exit = [&](const platform::AppHandle&) { ++before_exit; };
    auto app = std::make_shared<GtkApp>(config);
    std::string error;
    ASSERT_TRUE(app->init(error)) << error;
    auto ended = run_start_sequence(app, *app, config);
    ASSERT_TRUE(ended) << ended.error().text;
    EXPECT_EQ(ended->code, 0);
    EXPECT_EQ(before_exit, 1);
  }
}

}  // namespace
}  // namespace pelvorn::shell::gtk
