// The X server going away under the GTK shell's loop (the session's end
// often closes the display instead of sending a signal): what the program
// holds for the store is written before the process ends, as a stop signal
// has it written.
//
// This test starts X servers of its own and runs the shell in a child
// process, before anything of GTK is set up in this one.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/linux/shell/app.hpp"
#include "shell/start.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::shell::gtk {
namespace {

// A private X server; its display number, or -1.
struct XServer {
  pid_t pid = -1;
  int display = -1;
};

XServer start_x_server() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (pid < 0 || number.empty()) return {pid, -1};
  return {pid, std::atoi(number.c_str())};
}

TEST(GtkDisplayEnd, WhatTheStoreHoldsIsWrittenWhenTheDisplayCloses) {
  pelvorn::testing::TempDir dir;
  const auto path = dir / "pelvorn.db";
  const XServer x = start_x_server();
  if (x.display < 0) {
    if (x.pid > 0) kill(x.pid, SIGKILL);
    GTEST_SKIP() << "no X server to start";
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    close(ready[0]);
    setenv("DISPLAY", (":" + std::to_string(x.display)).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) _exit(3);
    auto store = storage::open_database(path);
    // Held, as the monitor holds its refresh time: not in the file yet.
    if (!store || !storage::upsert_meta(**store, "last_refresh", "2000")) _exit(4);
    platform::ShellConfig config;
    config.main_window.label = "main";
    config.main_window.visible = false;
    config.setup = [&](const platform::AppHandle& app) -> platform::ShellResult {
      app->post([&] { (void)!write(ready[1], "r", 1); });
      return {};
    };
    config.before_exit = [&](const platform::AppHandle&) { (void)storage::write_held_before_exit(**store); };
    auto app = std::make_shared<GtkApp>(config);
    std::string error;
    if (!app->init(error)) _exit(5);
    (void)run_start_sequence(app, *app, config);
    _exit(6);  // the loop cannot end in order without its display
  }
  close(ready[1]);
  char c = 0;
  const bool started = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  kill(x.pid, SIGTERM);
  waitpid(x.pid, nullptr, 0);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_TRUE(started) << "the shell did not start";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the program ends as it did when its display is gone";
  auto store = storage::open_database(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(*storage::get_meta(**store, "last_refresh"), std::optional<std::string>("2000"));
}

}  // namespace
}  // namespace pelvorn::shell::gtk
