// Starts `pelvorn` as it runs for a user (real context, real setup, the GTK
// shell) and checks the page end to end: it must draw the main window shell
// by calling commands through the bridge, the shell's own commands must follow the
// permission table of the calling window (a second window with a label
// outside the table is refused them), an event reaches the page, and a
// picture of the window is saved. Then it quits through the tray's handler.
// With --overlay it checks the toast overlay window instead: created hidden
// at start-up with its page; two alerts pushed as the gate pushes them make
// the toast view show it in its corner at its size (as high as its cards
// where the window is drawn opaque), and switching notifications off right
// after a raise hides it for good: the raise's second step, run after the
// hide, leaves it hidden.
//
//   pelvorn_window_smoke --screenshot=FILE [--tray | --overlay]

#include <glib.h>

#include <atomic>
#include <functional>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/tray_and_close.hpp"
#include "app/run.hpp"
#include "commands/dispatch.hpp"
#include "app/setup.hpp"
#include "notify/overlay.hpp"
#include "shell/gtk_shell.hpp"
#include "smoke_report.hpp"

namespace {

using pelvorn::platform::AppHandle;

struct Smoke {
  AppHandle app;
  std::string screenshot;
  bool tray = false;
  bool overlay = false;
  int overlay_stage = 0;
  std::function<void()> late_raise;  // the gate's second raise, run when the test says
  std::atomic<int> bridge_invokes{0};
  bool probes_started = false;
  bool checking = false;
  bool finished = false;
  std::chrono::steady_clock::time_point deadline;
};

void finish(Smoke& s, bool ok, const std::string& what) { pelvorn::smoke::finish(*s.app, s.finished, ok, what); }

// The page reports through the DOM; probes of the shell's own commands are
// kept on window.__smoke once they settle.
constexpr const char* kReadPage =
    "({ready: document.documentElement.dataset.ready || '',"
    " role: document.documentElement.dataset.role || '',"
    " title: (document.querySelector('.page-title') || {}).textContent || '',"
    " sidebar: !!document.querySelector('.sidebar'),"
    " probes: window.__smoke || null})";

// Probes of the shell's own commands and of events, started once the page
// is up; each keeps its outcome on window.__smoke.
constexpr const char* kProbeHelpers = R"JS(
window.__smoke = {};
const keep = (name, p) => p.then((v) => { window.__smoke[name] = {ok: true, v}; },
                                 (e) => { window.__smoke[name] = {ok: false, v: String(e)}; });
)JS";

constexpr const char* kMainProbes = R"JS(
keep("visible", window.__PELVORN__.invoke("plugin:window|is_visible"));
keep("setTitle", window.__PELVORN__.invoke("plugin:window|set_title", {title: "x"}));
keep("unknown", window.__PELVORN__.invoke("get_App_version"));
keep("badUrl", window.__PELVORN__.invoke("plugin:opener|open_url", {url: "file:///etc/passwd"}));
keep("monitors", window.__PELVORN__.invoke("plugin:window|available_monitors")
  .then((m) => m.length + ":" + m[0].size.width + "x" + m[0].size.height));
keep("size", window.__PELVORN__.invoke("plugin:window|inner_size").then((z) => z.width + "x" + z.height));
keep("decorated", window.__PELVORN__.invoke("plugin:window|is_decorated"));
// A window in the tray is a hidden document, so the pages' timers stop.
keep("visibility", Promise.resolve(document.visibilityState));
// Arguments nested 100,000 deep, posted as text the way the bridge posts.
keep("deep", window.webkit.messageHandlers.pelvorn.postMessage(
  '{"cmd":"get_app_version","args":' + '{"a":'.repeat(100000) + '1' + '}'.repeat(100001))
  .then((text) => { const r = JSON.parse(text); if (r.ok) return r.value; throw r.value; }));
window.__PELVORN__.listen("smoke-event", (p) => { window.__smoke.event = {ok: true, v: p.text}; });
true;
)JS";

// A window whose label is none of the twelve may call the program's
// commands but none of the shell's.
constexpr const char* kStrangerProbes = R"JS(
keep("listen", window.__PELVORN__.invoke("plugin:event|listen", {event: "x"}));
keep("version", window.__PELVORN__.invoke("get_app_version"));
keep("visibility", Promise.resolve(document.visibilityState));
true;
)JS";

constexpr const char* kStranger = "widget-weather";

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// WebKit's system memory-pressure monitor, a thread of this process that
// polls the machine's memory every few seconds for as long as it runs.
bool memory_poller_running() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "PressureMonitor") return true;
  }
  return false;
}

using Expectations = std::vector<std::pair<std::string, std::string>>;

// Each probe's outcome as it appears in the page's JSON: none settled yet
// gives nullopt, a wrong one the failure text.
std::optional<std::optional<std::string>> settled(const std::string& page, const Expectations& expected) {
  for (const auto& [name, value] : expected) {
    if (!contains(page, "\"" + name + "\":{")) return std::nullopt;
  }
  for (const auto& [name, value] : expected) {
    if (!contains(page, "\"" + name + "\":" + value)) {
      return std::optional<std::string>("probe " + name + " should be " + value + " in " + page);
    }
  }
  return std::optional<std::string>{};
}

void read_probes(Smoke& s, const char* label, std::function<void(const std::string&)> then) {
  pelvorn::shell::evaluate_in_window(*s.app, label, "JSON.stringify(window.__smoke || {})",
                                     [&s, then](std::expected<std::string, std::string> r) {
                                       if (s.finished) return;
                                       if (!r) return finish(s, false, "reading the probes: " + r.error());
                                       // The JSON text comes back as one JSON string: unquote it.
                                       std::string page;
                                       for (std::size_t i = 1; i + 1 < r->size(); ++i) {
                                         if ((*r)[i] == '\\' && i + 2 < r->size()) ++i;
                                         page += (*r)[i];
                                       }
                                       then(page);
                                     });
}

void check_probes(Smoke& s) {
  Expectations main_expected = {
      {"visible", std::string("{\"ok\":true,\"v\":") + (s.tray ? "false" : "true") + "}"},
      {"setTitle", R"({"ok":false,"v":"plugin:window|set_title not allowed on window main"})"},
      {"unknown", R"({"ok":false,"v":"Command get_App_version not found"})"},
      {"badUrl", R"({"ok":false,"v":"opening file:///etc/passwd is not allowed"})"},
      {"monitors", R"({"ok":true,"v":"1:1280x800"})"},
      {"deep", R"({"ok":false,"v":"invoke: the arguments are nested too deeply"})"},
      // JSON.stringify keeps U+2028 as it is.
      {"event", "{\"ok\":true,\"v\":\"line\u2028</script>\"}"},
  };
  // The main window opens at its defined size, without a frame (only
  // measurable while it is shown).
  if (!s.tray) main_expected.push_back({"size", R"({"ok":true,"v":"1040x640"})"});
  main_expected.push_back({"decorated", R"({"ok":true,"v":false})"});
  main_expected.push_back({"visibility", std::string("{\"ok\":true,\"v\":\"") + (s.tray ? "hidden" : "visible") + "\"}"});
  const Expectations stranger_expected = {
      {"listen", R"({"ok":false,"v":"plugin:event|listen not allowed on window widget-weather"})"},
      {"version", R"({"ok":true,"v":"0.1.2"})"},
      {"visibility", R"({"ok":true,"v":"hidden"})"},
  };
  read_probes(s, "main", [&s, main_expected, stranger_expected](const std::string& main_page) {
    auto main = settled(main_page, main_expected);
    if (!main) return;
    if (*main) return finish(s, false, **main);
    read_probes(s, kStranger, [&s, stranger_expected](const std::string& stranger_page) {
      auto stranger = settled(stranger_page, stranger_expected);
      if (!stranger) return;
      if (*stranger) return finish(s, false, **stranger);
      if (memory_poller_running()) return finish(s, false, "WebKit's memory-pressure monitor polls in the program");
      s.checking = true;
      pelvorn::shell::snapshot_window(*s.app, "main", s.screenshot, [&s](pelvorn::platform::ShellResult r) {
        if (!r) return finish(s, false, r.error());
        finish(s, true, "pages answered through the bridge; picture in " + s.screenshot);
      });
    });
  });
}

void start_probes(Smoke& s) {
  s.probes_started = true;
  pelvorn::shell::evaluate_in_window(
      *s.app, "main", std::string(kProbeHelpers) + kMainProbes, [&s](std::expected<std::string, std::string> r) {
        if (!r) return finish(s, false, "main probes: " + r.error());
        // The listener is in place: every window gets the event.
        s.app->emit("smoke-event", R"({"text":"line\u2028</script>"})");
      });
  pelvorn::shell::evaluate_in_window(*s.app, kStranger, std::string(kProbeHelpers) + kStrangerProbes,
                                     [&s](std::expected<std::string, std::string> r) {
                                       if (!r) finish(s, false, "stranger probes: " + r.error());
                                     });
}

std::string facts_text(const pelvorn::shell::WindowFacts& f) {
  return "visible " + std::to_string(f.visible) + ", decorated " + std::to_string(f.decorated) + ", resizable " +
         std::to_string(f.resizable) + ", keep above " + std::to_string(f.keep_above) + ", skip taskbar " +
         std::to_string(f.skip_taskbar) + ", focus on map " + std::to_string(f.focus_on_map) + ", rgba " +
         std::to_string(f.rgba) + ", at " + std::to_string(f.x) + "," + std::to_string(f.y) + ", " +
         std::to_string(f.width) + "x" + std::to_string(f.height);
}

// Two alerts as the gate sends them.
constexpr const char* kSmokeAlerts =
    R"([{"id":"conn:smoke-1","timestamp":1,"category":"connection","severity":"info","title":"New connection",)"
    R"("detail":"smoke.exe \u2192 192.0.2.1:443","read":false},)"
    R"({"id":"conn:smoke-2","timestamp":2,"category":"security","severity":"critical","title":"Suspicious connection",)"
    R"("detail":"smoke.exe \u2192 192.0.2.2:443","read":false,"domain":"example.test"}])";

// The overlay's stages: 0 waits for the toast view to settle, then pushes
// two alerts; 1 waits until the view has sized and shown the window in its
// corner with both cards (and takes its picture); 2 raises the overlay as
// the gate does, holding its second raise, and switches notifications off
// from the page; 3 waits until the window is hidden and then lets the held
// raise run; 4 waits for it to have run; 5 finds the window still hidden.
void poll_overlay(Smoke& s) {
  using pelvorn::notify::kOverlayLabel;
  auto facts = pelvorn::shell::window_facts(*s.app, kOverlayLabel);
  if (!facts) return finish(s, false, "overlay: no window");
  if (facts->decorated || facts->resizable || !facts->skip_taskbar || !facts->keep_above || facts->focus_on_map) {
    return finish(s, false, "overlay window properties: " + facts_text(*facts));
  }
  if (s.overlay_stage == 0) {
    if (facts->visible) return finish(s, false, "the overlay is visible before any toast: " + facts_text(*facts));
    s.overlay_stage = -1;  // waiting for the page's answer
    pelvorn::shell::evaluate_in_window(
        *s.app, kOverlayLabel, "(document.documentElement.dataset.ready || '') + ':' + document.documentElement.dataset.role",
        [&s](std::expected<std::string, std::string> r) {
          if (s.finished) return;
          if (!r || *r != "\"ok:overlay\"") {
            s.overlay_stage = 0;
            return;
          }
          s.app->emit("security-alert", kSmokeAlerts);
          s.overlay_stage = 1;
        });
    return;
  }
  if (s.overlay_stage == 1) {
    // 1280x800 at scale 1, no panels: 16 px from the right and bottom
    // edges; 570 px tall as the view asks with a see-through window, as
    // high as its two cards (2 x 142 + 12) where it is drawn opaque, or 580
    // right after a raise of the gate (the monitor alerts on this machine's
    // connections too).
    const int asked = facts->rgba ? 570 : 296;
    const bool placed = facts->visible && facts->width == 328 && (facts->height == asked || facts->height == 580) &&
                        facts->x == 936 && facts->y == 800 - 16 - facts->height;
    if (!placed) return;
    s.overlay_stage = -2;
    pelvorn::shell::evaluate_in_window(
        *s.app, kOverlayLabel,
        "['conn:smoke-1', 'conn:smoke-2'].filter((k) => document.querySelector("
        "`.pelvorn-toast-card[data-key=\"${k}\"]:not(.pelvorn-toast-card--enter)`)).length",
        [&s, shown = facts_text(*facts)](std::expected<std::string, std::string> r) {
          if (s.finished) return;
          if (!r || *r != "2") {
            s.overlay_stage = 1;  // the cards are still entering
            return;
          }
          std::printf("overlay shown with the two toasts: %s\n", shown.c_str());
          pelvorn::shell::snapshot_window(*s.app, kOverlayLabel, s.screenshot, [&s](pelvorn::platform::ShellResult p) {
            if (!p) return finish(s, false, p.error());
            s.overlay_stage = 2;
          });
        });
    return;
  }
  if (s.overlay_stage == 2) {
    // A raise as the gate makes it for a new batch, its second step held;
    // then switching notifications off from the page clears the view and
    // hides the window, whatever the monitor raises meanwhile.
    s.overlay_stage = 3;
    auto raised = pelvorn::notify::show_notification_overlay_later(
        s.app, [&s](std::chrono::milliseconds, std::function<void()> task) { s.late_raise = std::move(task); });
    if (!raised) return finish(s, false, "the raise failed: " + raised.error());
    pelvorn::shell::evaluate_in_window(
        *s.app, kOverlayLabel, "window.__PELVORN__.invoke('set_notifications_enabled', {enabled: false}); true",
        [&s](std::expected<std::string, std::string> r) {
          if (!r) finish(s, false, "switching notifications off: " + r.error());
        });
    return;
  }
  if (s.overlay_stage == 3 && !facts->visible) {
    if (!s.late_raise) return finish(s, false, "the raise scheduled no second step");
    s.overlay_stage = 4;
    s.late_raise();  // posts its window work, which runs before what is posted next
    s.app->post([&s] { s.overlay_stage = 5; });
    return;
  }
  if (s.overlay_stage == 5) {
    if (facts->visible) {
      return finish(s, false, "the raise's second step showed the empty overlay again after the hide: " +
                                  facts_text(*facts));
    }
    finish(s, true,
           "the toast view showed the overlay in its corner, switching off hid it for good; picture in " +
               s.screenshot);
  }
}

gboolean poll(gpointer p) {
  auto& s = *static_cast<Smoke*>(p);
  if (s.finished) return G_SOURCE_REMOVE;
  if (std::chrono::steady_clock::now() > s.deadline) {
    std::string what = "the page did not report within the time limit";
    if (s.overlay) {
      auto facts = pelvorn::shell::window_facts(*s.app, pelvorn::notify::kOverlayLabel);
      what = "the overlay did not get past stage " + std::to_string(s.overlay_stage) + " within the time limit (" +
             (facts ? facts_text(*facts) : std::string("no window")) + ")";
    }
    finish(s, false, what);
    return G_SOURCE_REMOVE;
  }
  if (s.overlay) {
    if (!s.checking) poll_overlay(s);
    return G_SOURCE_CONTINUE;
  }
  pelvorn::shell::evaluate_in_window(*s.app, "main", kReadPage, [&s](std::expected<std::string, std::string> r) {
    if (!r || s.finished) return;  // the page may still be loading
    const std::string& plain = *r;
    if (!contains(plain, "\"ready\":\"ok\"")) {
      if (contains(plain, "\"ready\":\"error\"")) finish(s, false, "the page reported an error: " + plain);
      return;
    }
    if (!contains(plain, "\"role\":\"main\"") || !contains(plain, "\"title\":\"Dashboard\"") ||
        !contains(plain, "\"sidebar\":true")) {
      return finish(s, false, "unexpected page content: " + plain);
    }
    if (s.bridge_invokes.load() < 2) return finish(s, false, "the page did not go through the command handler");
    if (!s.probes_started) {
      // The second window loads on its own time: wait for its page too.
      pelvorn::shell::evaluate_in_window(*s.app, kStranger, "document.documentElement.dataset.ready || ''",
                                         [&s](std::expected<std::string, std::string> ready) {
                                           if (!s.probes_started && ready && *ready == "\"ok\"") start_probes(s);
                                         });
      return;
    }
    if (!s.checking) check_probes(s);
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
    } else if (a == "--overlay") {
      smoke->overlay = true;
    }
  }
  if (smoke->screenshot.empty()) {
    std::fprintf(stderr, "usage: pelvorn_window_smoke --screenshot=FILE [--tray | --overlay]\n");
    return 2;
  }

  pelvorn::app::RunOptions options;
  auto commands = std::make_shared<pelvorn::commands::CommandHandler>(std::make_shared<pelvorn::commands::TaskRuntime>());
  options.invoke_handler = [commands, s = smoke.get()](pelvorn::platform::Invoke& invoke) {
    ++s->bridge_invokes;
    return commands->handle(invoke);
  };
  options.on_ready = [s = smoke.get(), commands](const AppHandle& app) {
    commands->attach(app);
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
    pelvorn::platform::WindowDefinition stranger;
    stranger.label = kStranger;
    stranger.visible = false;
    stranger.focused = false;
    if (auto w = app->create_window(stranger); !w) {
      std::printf("smoke FAILED: %s\n", w.error().c_str());
      app->exit(1);
      return;
    }
    g_timeout_add(100, poll, s);
  };
  const int code = pelvorn::app::run(std::move(args), std::move(options));
  std::printf("exit code %d\n", code);
  return code;
}
