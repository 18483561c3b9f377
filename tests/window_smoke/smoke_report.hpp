#pragma once
// The end of a window smoke run: one line that CTest matches, then the way
// a user quits (the tray's handler) after success, or exit status 1.

#include <cstdio>
#include <string>

#include "app/startup_services.hpp"
#include "app/tray_and_close.hpp"
#include "shell/shell.hpp"

namespace pelvorn::smoke {

// Reports once; later calls (`finished` set) do nothing.
inline void finish(platform::App& app, bool& finished, bool ok, const std::string& what) {
  if (finished) return;
  finished = true;
  std::printf("%s: %s\n", ok ? "smoke ok" : "smoke FAILED", what.c_str());
  std::fflush(stdout);
  if (ok) {
    app::on_tray_menu_event(app, app::tray_actions(), "tray_quit");
  } else {
    app.exit(1);
  }
}

}  // namespace pelvorn::smoke
