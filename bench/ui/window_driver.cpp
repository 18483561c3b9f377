// Drives the real program (real setup, store, collector, command table and
// GTK shell with its WebKitGTK window) through the Connections page as a
// user does, and times what the user waits for:
//
//   first row   the click on "Connections" in the sidebar to the frame
//               after the first table row is drawn (--opens times, back to
//               the Dashboard in between)
//   poll        each 12 s poll of the page (list_connections) from the
//               moment the command is invoked to a second after its answer
//               left: the longest gap between two frames of the page, and
//               the longest the shell's main loop went without running
//   filter      a click on a direction filter to the frame after the table
//               is redrawn (--clicks times, "Out" and "All" in turn, each
//               after the last click's fresh pass has answered)
//
// and the longest frame gap of the idle time between polls, the floor of
// the poll's figure. It prints the figures as one line "result {json}" for
// bench/ui/window_bench, which runs it beside a process holding the
// sockets, under a private X server.
//
//   ui_window_driver [--opens N] [--clicks N] [--idle S]

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/tray_and_close.hpp"
#include "app/run.hpp"
#include "app/startup_services.hpp"
#include "commands/dispatch.hpp"
#include "shell/linux/gtk_shell.hpp"

namespace {

using nlohmann::json;
using pelvorn::platform::AppHandle;
using Clock = std::chrono::steady_clock;

// Milliseconds since the epoch: the page's performance.timeOrigin +
// performance.now() counts on the same clock.
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Call {
  std::string command;
  double invoked = 0;
  double answered = 0;  // 0 while unanswered
};

// The longest the GTK main loop went without running a 2 ms timer, each
// gap kept with its end.
struct LoopGap {
  double end;
  double ms;
};

enum class Stage { WaitDashboard, Open, WaitFirstRow, Back, Idle, Click, WaitClick, Done };

struct Bench {
  AppHandle app;
  int opens = 3;
  int clicks = 6;
  double idle_s = 27;

  std::mutex calls_lock;
  std::vector<Call> calls;
  std::vector<LoopGap> loop_gaps;
  double last_tick = 0;

  Stage stage = Stage::WaitDashboard;
  bool waiting = false;  // a script's answer is outstanding
  bool finished = false;
  Clock::time_point next_at{};
  Clock::time_point deadline{};
  int opened = 0;
  int clicked = 0;
  double last_open_at = 0;
  std::size_t refresh_answers_at_click = 0;
  std::vector<double> first_rows;
  std::vector<double> filter_clicks;
  json polls = json::array();
  double idle_gap = 0;
  json idle_long_gaps = json::array();  // [ms after idle_from, ms]
  double idle_from = 0;                 // epoch ms
};

std::size_t answered(Bench& b, const std::string& command) {
  std::lock_guard lock(b.calls_lock);
  return static_cast<std::size_t>(std::count_if(b.calls.begin(), b.calls.end(), [&](const Call& c) {
    return c.command == command && c.answered > 0;
  }));
}

void finish(Bench& b, bool ok, const std::string& what) {
  if (b.finished) return;
  b.finished = true;
  std::printf("%s: %s\n", ok ? "bench ok" : "bench FAILED", what.c_str());
  std::fflush(stdout);
  if (ok) {
    pelvorn::app::on_tray_menu_event(*b.app, pelvorn::app::tray_actions(), "tray_quit");
  } else {
    b.app->exit(1);
  }
}

// Frames of the page, kept from the moment the probe is put in; opening the
// page and clicking a filter each keep their outcome on window.__bench.
constexpr const char* kProbe = R"JS(
(() => {
  const clock = () => performance.timeOrigin + performance.now();
  const b = window.__bench = { frames: [], open: null, click: null };
  const tick = () => { b.frames.push(clock()); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  // After the frame that shows what the observer saw: its callback, then a task.
  const afterFrame = (done) => requestAnimationFrame(() => setTimeout(() => done(clock())));
  const link = (label) => [...document.querySelectorAll(".sidebar a.nav-item")]
    .find((a) => a.textContent.trim() === label);
  b.go = (label) => { link(label).click(); };
  b.openConnections = () => {
    const open = b.open = { start: clock(), firstRow: null };
    const row = () => document.querySelector("table.data.connections tbody tr.row");
    const observer = new MutationObserver(() => {
      if (!row()) return;
      observer.disconnect();
      afterFrame((t) => { open.firstRow = t - open.start; });
    });
    observer.observe(document.body, { childList: true, subtree: true });
    link("Connections").click();
  };
  b.clickDirection = (label) => {
    const group = document.querySelector("[role=radiogroup][aria-label=Direction]");
    const button = [...group.querySelectorAll("[role=radio]")].find((x) => x.textContent.trim() === label);
    const click = b.click = { start: clock(), ms: null };
    const observer = new MutationObserver(() => {
      observer.disconnect();
      afterFrame((t) => { click.ms = t - click.start; });
    });
    observer.observe(document.querySelector("table.data tbody"),
                     { childList: true, subtree: true, characterData: true, attributes: true });
    button.click();
  };
  // The gaps over two frames' time in [from, to]: [start - from, length].
  b.longGaps = (from, to) => {
    const out = [];
    for (let i = 1; i < b.frames.length; i++) {
      const gap = b.frames[i] - b.frames[i - 1];
      if (b.frames[i] >= from && b.frames[i - 1] <= to && gap > 34) out.push([Math.round(b.frames[i - 1] - from), Math.round(gap)]);
    }
    return out;
  };
  b.busy = () => !!document.querySelector(".toolbar .spin");
  // The longest gap between two frames that overlaps [from, to].
  b.maxGap = (from, to) => {
    let most = 0;
    for (let i = 1; i < b.frames.length; i++) {
      if (b.frames[i] < from || b.frames[i - 1] > to) continue;
      most = Math.max(most, b.frames[i] - b.frames[i - 1]);
    }
    return most;
  };
  return true;
})()
)JS";

constexpr const char* kReadPage =
    "({ready: document.documentElement.dataset.ready || '',"
    " title: (document.querySelector('.page-title') || {}).textContent || ''})";

void evaluate(Bench& b, std::string script, std::function<void(const json&)> then) {
  b.waiting = true;
  pelvorn::shell::evaluate_in_window(*b.app, "main", std::move(script),
                                     [&b, then](std::expected<std::string, std::string> r) {
                                       b.waiting = false;
                                       if (b.finished) return;
                                       if (!r) return finish(b, false, "script: " + r.error());
                                       then(json::parse(*r, nullptr, false));
                                     });
}

double loop_gap_in(const Bench& b, double from, double to) {
  double most = 0;
  for (const LoopGap& g : b.loop_gaps) {
    if (g.end >= from && g.end - g.ms <= to) most = std::max(most, g.ms);
  }
  return most;
}

// The polls since the last opening: their page frame gaps (the page's
// clock) and the shell loop's (this process's), then the idle floor.
void read_polls(Bench& b) {
  std::vector<Call> polls;
  {
    std::lock_guard lock(b.calls_lock);
    for (const Call& c : b.calls) {
      if (c.command == "list_connections" && c.invoked > b.last_open_at + 1000 && c.answered > 0) polls.push_back(c);
    }
  }
  std::string script = "(() => { const b = window.__bench; const polls = [";
  for (const Call& c : polls) {
    script += "b.maxGap(" + std::to_string(c.invoked) + ", " + std::to_string(c.answered + 1000) + "),";
  }
  script += "], long = [";
  for (const Call& c : polls) {
    script += "b.longGaps(" + std::to_string(c.invoked - 1000) + ", " + std::to_string(c.answered + 1000) + "),";
  }
  // The idle floor: from 2 s after the page opened to a quarter of a second
  // before the first poll. The poll's timer has run in the page some
  // milliseconds before its invoke reaches the handler, so a window up to the
  // invoke takes in the frame gap of the poll's own work and the floor reads
  // as the poll's figure.
  constexpr double kBeforePoll = 250;
  const double idle_to = polls.empty() ? epoch_ms() : polls.front().invoked - kBeforePoll;
  const double idle_from = b.last_open_at + 2000;
  const std::string idle_span = std::to_string(idle_from) + ", " + std::to_string(idle_to);
  script += "]; return {polls, long, idle: b.maxGap(" + idle_span + "), idle_long: b.longGaps(" + idle_span + ")}; })()";
  evaluate(b, script, [&b, polls, idle_from](const json& r) {
    if (!r.is_object()) return finish(b, false, "reading the frame gaps");
    for (std::size_t i = 0; i < polls.size(); ++i) {
      const Call& c = polls[i];
      b.polls.push_back({{"invoked_epoch_ms", c.invoked},
                         {"answer_ms", c.answered - c.invoked},
                         {"frame_gap_ms", r["polls"][i].get<double>()},
                         {"loop_gap_ms", loop_gap_in(b, c.invoked, c.answered + 1000)},
                         {"long_gaps", r["long"][i]}});
    }
    b.idle_gap = r["idle"].get<double>();
    b.idle_long_gaps = r["idle_long"];
    b.idle_from = idle_from;
    b.stage = Stage::Click;
    b.next_at = Clock::now();
  });
}

void report(Bench& b) {
  json out = {{"first_row_ms", b.first_rows}, {"polls", b.polls}, {"idle_frame_gap_ms", b.idle_gap},
              {"idle_from_epoch_ms", b.idle_from}, {"idle_long_gaps", b.idle_long_gaps},
              {"filter_click_ms", b.filter_clicks}};
  {
    std::lock_guard lock(b.calls_lock);
    json calls = json::array();
    for (const Call& c : b.calls) {
      if (c.answered > 0 && (c.command == "list_connections" || c.command == "refresh_connections")) {
        calls.push_back({c.command, c.answered - c.invoked});
      }
    }
    out["calls"] = calls;
  }
  std::printf("result %s\n", out.dump().c_str());
  finish(b, true, "measured");
}

void step(Bench& b) {
  if (b.waiting || Clock::now() < b.next_at) return;
  switch (b.stage) {
    case Stage::WaitDashboard:
      return evaluate(b, kReadPage, [&b](const json& page) {
        if (!page.is_object() || page.value("ready", "") != "ok" || page.value("title", "") != "Dashboard") return;
        evaluate(b, kProbe, [&b](const json&) {
          b.stage = Stage::Open;
          b.next_at = Clock::now() + std::chrono::seconds(3);  // the Dashboard's first loads
        });
      });
    case Stage::Open:
      b.last_open_at = epoch_ms();
      return evaluate(b, "window.__bench.openConnections(); true", [&b](const json&) { b.stage = Stage::WaitFirstRow; });
    case Stage::WaitFirstRow:
      return evaluate(b, "window.__bench.open.firstRow", [&b](const json& v) {
        if (!v.is_number()) return;
        b.first_rows.push_back(v.get<double>());
        std::printf("first row %.0f ms\n", v.get<double>());
        std::fflush(stdout);
        if (++b.opened < b.opens) {
          b.stage = Stage::Back;
          b.next_at = Clock::now() + std::chrono::seconds(2);
        } else {
          b.stage = Stage::Idle;
          b.next_at = Clock::now() + std::chrono::milliseconds(static_cast<int>(b.idle_s * 1000));
        }
      });
    case Stage::Back:
      // Only once the opening's fresh pass has answered, as a user who waits.
      return evaluate(b, "window.__bench.busy()", [&b](const json& busy) {
        if (busy != false) return;
        evaluate(b, "window.__bench.go('Dashboard'); true", [&b](const json&) {
          b.stage = Stage::Open;
          b.next_at = Clock::now() + std::chrono::seconds(3);
        });
      });
    case Stage::Idle:
      return read_polls(b);
    case Stage::Click:
      if (b.clicked >= b.clicks) return report(b);
      return evaluate(b, "window.__bench.busy()", [&b](const json& busy) {
        if (busy != false) return;
        b.refresh_answers_at_click = answered(b, "refresh_connections");
        const std::string label = b.clicked % 2 == 0 ? "Out" : "All";
        evaluate(b, "window.__bench.clickDirection('" + label + "'); true", [&b](const json&) {
          b.stage = Stage::WaitClick;
          b.next_at = Clock::now() + std::chrono::milliseconds(50);
        });
      });
    case Stage::WaitClick:
      return evaluate(b, "window.__bench.click.ms", [&b](const json& v) {
        if (!v.is_number()) return;
        b.filter_clicks.push_back(v.get<double>());
        ++b.clicked;
        b.stage = Stage::Click;
        b.next_at = Clock::now() + std::chrono::milliseconds(500);
      });
    case Stage::Done:
      return;
  }
}

gboolean tick(gpointer p) {
  auto& b = *static_cast<Bench*>(p);
  const double now = epoch_ms();
  if (b.last_tick > 0 && now - b.last_tick > 8) b.loop_gaps.push_back({now, now - b.last_tick});
  b.last_tick = now;
  return b.finished ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean drive(gpointer p) {
  auto& b = *static_cast<Bench*>(p);
  if (b.finished) return G_SOURCE_REMOVE;
  if (Clock::now() > b.deadline) {
    finish(b, false, "not done within the time limit (stage " + std::to_string(static_cast<int>(b.stage)) + ")");
    return G_SOURCE_REMOVE;
  }
  step(b);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  auto bench = std::make_unique<Bench>();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--opens") bench->opens = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--clicks") bench->clicks = std::max(0, std::atoi(argv[i + 1]));
    if (a == "--idle") bench->idle_s = std::max(1.0, std::atof(argv[i + 1]));
  }
  pelvorn::app::RunOptions options;
  auto commands =
      std::make_shared<pelvorn::commands::CommandHandler>(std::make_shared<pelvorn::commands::TaskRuntime>());
  options.invoke_handler = [commands, b = bench.get()](pelvorn::platform::Invoke& invoke) {
    std::size_t at = 0;
    {
      std::lock_guard lock(b->calls_lock);
      at = b->calls.size();
      b->calls.push_back({invoke.command, epoch_ms(), 0});
    }
    invoke.responder = pelvorn::platform::Responder(
        [b, at, inner = invoke.responder](bool ok, std::string value) {
          {
            std::lock_guard lock(b->calls_lock);
            b->calls[at].answered = epoch_ms();
          }
          if (ok) {
            inner.resolve(std::move(value));
          } else {
            inner.reject(std::move(value));
          }
        });
    return commands->handle(invoke);
  };
  options.on_ready = [b = bench.get(), commands](const AppHandle& app) {
    commands->attach(app);
    b->app = app;
    b->deadline = Clock::now() + std::chrono::seconds(90) +
                  std::chrono::milliseconds(static_cast<int>(b->idle_s * 1000)) +
                  std::chrono::seconds(10) * (b->opens + b->clicks);
    g_timeout_add(2, tick, b);
    g_timeout_add(20, drive, b);
  };
  const int code = pelvorn::app::run({"pelvorn"}, std::move(options));
  return code;
}
