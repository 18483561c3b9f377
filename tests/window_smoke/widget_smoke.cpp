// Starts `pelvorn` with one desktop widget switched on in its store and
// checks the real windows: start-up shows the widget frameless, without a
// taskbar button, at its stored corner and size, with its view drawn; then
// the widget commands switch a second one on and the first one off, and the
// windows follow. A picture of the new widget, once its view has drawn, is
// saved, and the program quits through the tray's handler.
//
//   pelvorn_widget_smoke --screenshot=FILE

#include <gdk/gdk.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "app/tray_and_close.hpp"
#include "commands/dispatch.hpp"
#include "platform/paths.hpp"
#include "shell/gtk_shell.hpp"
#include "smoke_report.hpp"
#include "storage/storage.hpp"

namespace {

using pelvorn::platform::AppHandle;
using pelvorn::shell::WindowFacts;

struct Smoke {
  AppHandle app;
  std::shared_ptr<pelvorn::commands::CommandHandler> commands;
  std::string screenshot;
  int stage = 0;
  bool waiting = false;
  bool finished = false;
  std::chrono::steady_clock::time_point deadline;
};

void finish(Smoke& s, bool ok, const std::string& what) { pelvorn::smoke::finish(*s.app, s.finished, ok, what); }

std::string describe(const WindowFacts& f) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "visible=%d decorated=%d resizable=%d skip_taskbar=%d focus_on_map=%d at %d,%d size %dx%d",
                f.visible, f.decorated, f.resizable, f.skip_taskbar, f.focus_on_map, f.x, f.y, f.width, f.height);
  return buf;
}

// A shown widget window as the widget table makes it.
bool placed_as(const WindowFacts& f, int x, int y, int width, int height) {
  return f.visible && !f.decorated && !f.resizable && f.skip_taskbar && !f.focus_on_map && f.x == x && f.y == y &&
         f.width == width && f.height == height;
}

void invoke(Smoke& s, const std::string& command, const std::string& args) {
  pelvorn::platform::Invoke call{command, args, "main",
                                 pelvorn::platform::Responder([&s, command](bool ok, std::string json) {
                                   if (!ok) finish(s, false, command + " rejected: " + json);
                                 })};
  if (!s.commands->handle(call)) finish(s, false, command + " not handled");
}

gboolean poll(gpointer p) {
  auto& s = *static_cast<Smoke*>(p);
  if (s.finished) return G_SOURCE_REMOVE;
  if (std::chrono::steady_clock::now() > s.deadline) {
    auto traffic = pelvorn::shell::window_facts(*s.app, "widget-traffic");
    auto system = pelvorn::shell::window_facts(*s.app, "widget-system");
    finish(s, false, "stage " + std::to_string(s.stage) + " not reached in time; traffic: " +
                         (traffic ? describe(*traffic) : "none") + "; system: " + (system ? describe(*system) : "none"));
    return G_SOURCE_REMOVE;
  }
  if (s.waiting) return G_SOURCE_CONTINUE;
  if (s.stage == 0) {
    // Start-up showed the stored widget, and only that one.
    auto traffic = pelvorn::shell::window_facts(*s.app, "widget-traffic");
    if (!traffic) return finish(s, false, "start-up created no widget-traffic window"), G_SOURCE_REMOVE;
    if (!placed_as(*traffic, 300, 200, 364, 238)) {
      return finish(s, false, "widget-traffic after start-up: " + describe(*traffic)), G_SOURCE_REMOVE;
    }
    if (pelvorn::shell::window_facts(*s.app, "widget-system")) {
      return finish(s, false, "a widget that is off has a window"), G_SOURCE_REMOVE;
    }
    s.waiting = true;
    pelvorn::shell::evaluate_in_window(
        *s.app, "widget-traffic",
        "document.documentElement.dataset.ready + ':' + document.documentElement.dataset.role + ':' + "
        "document.documentElement.classList.contains('pelvorn-widget') + ':' + "
        "((document.querySelector('.pelvorn-widget-label') || {}).textContent || '') + ':' + "
        // Drawn opaque (no compositing manager), the card is the window, edge to edge: no ground shows round it.
        "(() => { const c = document.querySelector('.pelvorn-widget-card'); if (!c) return 'no card';"
        "  const r = c.getBoundingClientRect(), round = getComputedStyle(c).borderTopLeftRadius;"
        "  return window.__PELVORN__.opaque + ',' + (r.left === 0 && r.top === 0 && r.right === innerWidth &&"
        "    r.bottom === innerHeight && round === '0px'); })()",
        [&s](std::expected<std::string, std::string> r) {
          s.waiting = false;
          const bool composited = gdk_screen_is_composited(gdk_screen_get_default()) != FALSE;
          // With a compositor the card keeps its rounded corners inside a see-through margin.
          const std::string drawn = composited ? "false,false" : "true,true";
          if (!r || !r->starts_with("\"ok:widget:true:Live Traffic:")) return;  // still loading
          if (*r != "\"ok:widget:true:Live Traffic:" + drawn + "\"") {
            return finish(s, false, "widget-traffic drawn as " + *r + ", expected opaque,filled " + drawn);
          }
          s.stage = 1;
          invoke(s, "set_desktop_widget_enabled", R"({"id":"System","enabled":true})");
          invoke(s, "set_desktop_widget_enabled", R"({"id":"traffic","enabled":false})");
        });
    return G_SOURCE_CONTINUE;
  }
  if (s.stage == 1) {
    // The apply threads post their window work: the new widget shows at its
    // default corner and the old one closes.
    auto system = pelvorn::shell::window_facts(*s.app, "widget-system");
    if (!system || !system->visible || pelvorn::shell::window_facts(*s.app, "widget-traffic")) {
      return G_SOURCE_CONTINUE;
    }
    if (!placed_as(*system, 780, 340, 326, 240)) {
      return finish(s, false, "widget-system after enabling: " + describe(*system)), G_SOURCE_REMOVE;
    }
    s.waiting = true;
    pelvorn::shell::evaluate_in_window(
        *s.app, "widget-system", "(document.querySelector('.pelvorn-widget-body') || {}).textContent || ''",
        [&s](std::expected<std::string, std::string> r) {
          s.waiting = false;
          // The view has drawn once its first metrics answered.
          if (!r || r->find("CPU") == std::string::npos) return;
          s.stage = 2;
          pelvorn::shell::snapshot_window(*s.app, "widget-system", s.screenshot, [&s](pelvorn::platform::ShellResult p) {
            if (!p) return finish(s, false, p.error());
            finish(s, true, "widget windows followed start-up and the commands; picture in " + s.screenshot);
          });
        });
  }
  return G_SOURCE_CONTINUE;
}

// The store as a user left it: the traffic widget on, dragged to 300,200.
bool seed_store() {
  auto dir = pelvorn::platform::app_data_dir();
  if (!dir) return false;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  auto store = pelvorn::storage::open_database(*dir / "pelvorn.db");
  if (!store) return false;
  for (auto [key, value] : {std::pair{"widget_traffic_enabled", "1"}, {"widget_traffic_x", "300.0"},
                            {"widget_traffic_y", "200.0"}, {"widget_system_enabled", "0"}}) {
    if (!pelvorn::storage::upsert_meta(**store, key, value)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto smoke = std::make_unique<Smoke>();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--screenshot=")) smoke->screenshot = a.substr(13);
  }
  if (smoke->screenshot.empty()) {
    std::fprintf(stderr, "usage: pelvorn_widget_smoke --screenshot=FILE\n");
    return 2;
  }
  if (!seed_store()) {
    std::printf("smoke FAILED: cannot prepare the store\n");
    return 1;
  }

  pelvorn::app::RunOptions options;
  smoke->commands =
      std::make_shared<pelvorn::commands::CommandHandler>(std::make_shared<pelvorn::commands::TaskRuntime>());
  options.invoke_handler = [c = smoke->commands](pelvorn::platform::Invoke& call) { return c->handle(call); };
  options.on_ready = [s = smoke.get()](const AppHandle& app) {
    s->commands->attach(app);
    s->app = app;
    s->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    g_timeout_add(100, poll, s);
  };
  const int code = pelvorn::app::run({"pelvorn"}, std::move(options));
  std::printf("exit code %d\n", code);
  return code;
}
