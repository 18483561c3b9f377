// Starts `pelvorn` as it runs for a user (real context, real setup, the GTK
// shell) and checks the page end to end: it must call commands through the
// bridge and show their answers, the shell's own commands must follow the
// permission table, and a picture of the window is saved. Then it quits
// through the tray's handler.
//
//   pelvorn_window_smoke --screenshot=FILE [--tray]

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "shell/gtk_shell.hpp"

namespace {

using pelvorn::platform::AppHandle;

struct Smoke {
  AppHandle app;
  std::string screenshot;
  bool tray = false;
  std::atomic<int> bridge_invokes{0};
  bool probes_started = false;
  bool finished = false;
  std::chrono::steady_clock::time_point deadline;
};

void finish(Smoke& s, bool ok, const std::string& what) {
  if (s.finished) return;
  s.finished = true;
  std::printf("%s: %s\n", ok ? "smoke ok" : "smoke FAILED", what.c_str());
  std::fflush(stdout);
  if (ok) {
    // The way a user quits.
    pelvorn::app::on_tray_menu_event(*s.app, "tray_quit");
  } else {
    s.app->exit(1);
  }
}

// The page reports through the DOM; probes of the shell's own commands are
// kept on window.__smoke once they settle.
constexpr const char* kReadPage =
    "({ready: document.documentElement.dataset.ready || '',"
    " label: (document.getElementById('label') || {}).textContent || '',"
    " version: (document.getElementById('version') || {}).textContent || '',"
    " greeting: (document.getElementById('greeting') || {}).textContent || '',"
    " probes: window.__smoke || null})";

constexpr const char* kStartProbes = R"JS(
window.__smoke = {};
const keep = (name, p) => p.then((v) => { window.__smoke[name] = {ok: true, v}; },
                                 (e) => { window.__smoke[name] = {ok: false, v: String(e)}; });
keep("visible", window.__PELVORN__.invoke("plugin:window|is_visible"));
keep("setTitle", window.__PELVORN__.invoke("plugin:window|set_title", {title: "x"}));
keep("unknown", window.__PELVORN__.invoke("get_App_version"));
keep("badUrl", window.__PELVORN__.invoke("plugin:opener|open_url", {url: "file:///etc/passwd"}));
true;
)JS";

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

void check_probes(Smoke& s, const std::string& page) {
  // Each probe's expected answer, as it appears in the JSON text.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"\"visible\":{\"ok\":true,\"v\":", s.tray ? "false" : "true"},
      {"\"setTitle\":{\"ok\":false,\"v\":\"", "plugin:window|set_title not allowed on window main"},
      {"\"unknown\":{\"ok\":false,\"v\":\"", "Command get_App_version not found"},
      {"\"badUrl\":{\"ok\":false,\"v\":\"", "opening file:///etc/passwd is not allowed"},
  };
  for (const auto& [prefix, value] : expected) {
    if (!contains(page, prefix)) return;  // not settled yet
  }
  for (const auto& [prefix, value] : expected) {
    if (!contains(page, prefix + value)) return finish(s, false, "probe answer " + prefix + " in " + page);
  }
  pelvorn::shell::snapshot_window(*s.app, "main", s.screenshot, [&s](pelvorn::platform::ShellResult r) {
    if (!r) return finish(s, false, r.error());
    finish(s, true, "page answered through the bridge; picture in " + s.screenshot);
  });
}

gboolean poll(gpointer p) {
  auto& s = *static_cast<Smoke*>(p);
  if (s.finished) return G_SOURCE_REMOVE;
  if (std::chrono::steady_clock::now() > s.deadline) {
    finish(s, false, "the page did not report within the time limit");
    return G_SOURCE_REMOVE;
  }
  pelvorn::shell::evaluate_in_window(*s.app, "main", kReadPage, [&s](std::expected<std::string, std::string> r) {
    if (!r || s.finished) return;  // the page may still be loading
    const std::string& plain = *r;
    if (!contains(plain, "\"ready\":\"ok\"")) {
      if (contains(plain, "\"ready\":\"error\"")) finish(s, false, "the page reported an error: " + plain);
      return;
    }
    if (!contains(plain, "\"version\":\"0.1.2\"") ||
        !contains(plain, "\"greeting\":\"Pelvorn core online on windows. Hello, main!\"") ||
        !contains(plain, "\"label\":\"main\"")) {
      return finish(s, false, "unexpected page content: " + plain);
    }
    if (s.bridge_invokes.load() < 2) return finish(s, false, "the page did not go through the command handler");
    if (!s.probes_started) {
      s.probes_started = true;
      pelvorn::shell::evaluate_in_window(*s.app, "main", kStartProbes, [](auto) {});
      return;
    }
    check_probes(s, plain);
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  auto smoke = std::make_unique<Smoke>();
  std::vector<std::string> args{"pelvorn"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--screenshot=")) {
      smoke->screenshot = a.substr(13);
    } else if (a == "--tray") {
      smoke->tray = true;
      args.push_back(a);
    }
  }
  if (smoke->screenshot.empty()) {
    std::fprintf(stderr, "usage: pelvorn_window_smoke --screenshot=FILE [--tray]\n");
    return 2;
  }

  pelvorn::app::RunOptions options;
  auto commands = pelvorn::app::stand_in_invoke_handler();
  options.invoke_handler = [commands, s = smoke.get()](pelvorn::platform::Invoke& invoke) {
    ++s->bridge_invokes;
    return commands(invoke);
  };
  options.on_ready = [s = smoke.get()](const AppHandle& app) {
    s->app = app;
    // Generous: a loaded two-core machine may take long to start WebKit.
    s->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    if (s->tray) {
      auto main = pelvorn::app::get_main_window(*app);
      auto visible = main ? main->is_visible() : std::expected<bool, std::string>(false);
      if (!visible || *visible) {
        std::printf("smoke FAILED: started with --tray but the main window is visible\n");
        app->exit(1);
        return;
      }
    }
    g_timeout_add(100, poll, s);
  };
  const int code = pelvorn::app::run(std::move(args), std::move(options));
  std::printf("exit code %d\n", code);
  return code;
}
