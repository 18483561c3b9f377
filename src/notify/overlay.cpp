#include "notify/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/rounding.hpp"

namespace pelvorn::notify {

namespace {

// a + b - c without overflow, kept within 32 bits.
std::int32_t far_edge(std::int32_t start, std::uint32_t length, std::int64_t taken) {
  const std::int64_t v = std::int64_t{start} + std::int64_t{length} - taken;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The window's page height in logical pixels; 0 when it cannot be told.
double current_logical_height(platform::Window& window) {
  auto size = window.inner_size();
  auto scale = window.scale_factor();
  if (!size || !scale || !(*scale > 0)) return 0;
  return static_cast<double>(size->height) / *scale;
}

void print_error_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// What the view and the switch last said of the overlay, kept with the
// application. Read and written on the main thread only; the mutex guards
// the odd caller elsewhere (a test, a future thread).
struct OverlayWord {
  std::mutex mutex;
  std::uint64_t hides = 0;    // hides so far
  std::uint64_t reports = 0;  // reports of a count above 0 so far
  std::uint32_t count = 0;
  std::optional<double> height;
};

constexpr std::string_view kOverlayWordState = "notify.overlay-word";

std::shared_ptr<OverlayWord> overlay_word(platform::App& app) {
  if (auto word = app.state().get<OverlayWord>(kOverlayWordState)) return word;
  (void)app.state().manage(std::string(kOverlayWordState), std::make_shared<OverlayWord>());
  return app.state().get<OverlayWord>(kOverlayWordState);
}

struct WordMark {
  std::uint64_t hides = 0;
  std::uint64_t reports = 0;
};

WordMark mark_of(OverlayWord& word) {
  std::lock_guard lock(word.mutex);
  return {word.hides, word.reports};
}

platform::ShellResult apply_overlay(platform::App& app, std::uint32_t count, std::optional<double> height);

}  // namespace

platform::WindowDefinition overlay_window_definition() {
  platform::WindowDefinition def;
  def.label = std::string(kOverlayLabel);
  def.url = "index.html";
  def.title = "Pelvorn Notifications";
  def.inner_size = {kOverlayWidth, kOverlayFullHeight};
  def.decorations = false;
  def.transparent = true;
  def.background = platform::Rgba{0, 0, 0, 0};
  def.resizable = false;
  def.skip_taskbar = true;
  def.shadow = false;
  def.focused = false;
  def.always_on_top = true;
  def.visible = false;
  return def;
}

double overlay_target_height(std::uint32_t count, std::optional<double> height) {
  if (height && *height > 0) return *height;
  return std::min(count, kToastLimit) * kToastHeight + kOverlayExtraHeight;
}

double overlay_height_limit(const std::optional<platform::Monitor>& monitor) {
  if (!monitor || !std::isfinite(monitor->scale_factor) || !(monitor->scale_factor > 0)) return kOverlayFullHeight;
  return static_cast<double>(monitor->work_area.size.height) / monitor->scale_factor;
}

platform::PhysicalPosition overlay_position(const platform::Monitor& monitor, double height) {
  const double s = monitor.scale_factor;
  const std::int32_t margin = core::round_to_i32(kCornerMargin * s);
  const std::int32_t width = core::round_to_i32(kOverlayWidth * s);
  const std::int32_t tall = core::round_to_i32(height * s);
  const auto& area = monitor.work_area;
  const std::int32_t left = far_edge(area.position.x, area.size.width, std::int64_t{width} + margin);
  const std::int32_t top = far_edge(area.position.y, area.size.height, std::int64_t{tall} + margin);
  return {std::max(left, area.position.x), std::max(top, area.position.y)};
}

platform::ShellResult create_notification_window(platform::App& app) {
  if (app.get_window(kOverlayLabel)) return {};
  auto created = app.create_window(overlay_window_definition());
  if (!created) return std::unexpected(std::move(created.error()));
  (void)(*created)->set_shadow(false);
  return {};
}

namespace {

// The primary monitor, else the window's own.
std::expected<platform::Monitor, std::string> overlay_monitor(platform::App& app, platform::Window& window) {
  auto primary = app.primary_monitor();
  if (!primary) return std::unexpected(std::move(primary.error()));
  if (*primary) return std::move(**primary);
  auto own = window.current_monitor();
  if (!own || !*own) return std::unexpected(std::string("no monitor"));
  return std::move(**own);
}

}  // namespace

platform::ShellResult position_notification_overlay(platform::App& app, platform::Window& window, double height) {
  auto monitor = overlay_monitor(app, window);
  if (!monitor) return std::unexpected(std::move(monitor.error()));
  return window.set_position(overlay_position(*monitor, height));
}

platform::ShellResult show_notification_overlay(platform::App& app, std::uint32_t count,
                                                std::optional<double> height) {
  if (count != 0 && height && !std::isfinite(*height)) {
    return std::unexpected(std::string("toast height is not a finite number"));
  }
  if (auto word = overlay_word(app)) {
    std::lock_guard lock(word->mutex);
    if (count == 0) {
      ++word->hides;
    } else {
      ++word->reports;
      word->count = count;
      word->height = height;
    }
  }
  return apply_overlay(app, count, height);
}

namespace {

platform::ShellResult apply_overlay(platform::App& app, std::uint32_t count, std::optional<double> height) {
  auto window = app.get_window(kOverlayLabel);
  if (count == 0) {
    if (window) (void)window->hide();
    return {};
  }
  if (height && !std::isfinite(*height)) return std::unexpected(std::string("toast height is not a finite number"));
  if (!window) {
    // Gone (closed by some way round the close handler): made again, so
    // the toasts are not lost until the next start.
    if (auto made = create_notification_window(app); !made) return made;
    window = app.get_window(kOverlayLabel);
    if (!window) return {};
  }
  auto monitor = overlay_monitor(app, *window);
  const double target = std::min(overlay_target_height(count, height),
                                 overlay_height_limit(monitor ? std::optional(std::move(*monitor)) : std::nullopt));
  const bool visible = window->is_visible().value_or(false);
  const bool resize = std::abs(current_logical_height(*window) - target) > kResizeTolerance;
  if (resize) {
    if (auto placed = position_notification_overlay(app, *window, target); !placed) {
      print_error_line("Pelvorn: toast position: " + placed.error());
    }
    if (auto sized = window->set_size({kOverlayWidth, target}); !sized) return sized;
    (void)position_notification_overlay(app, *window, target);
  } else if (!visible) {
    (void)position_notification_overlay(app, *window, target);
  }
  // A shown window of the right size is left alone: under a stream of new
  // connections every pass raises the overlay twice, and each window call
  // costs the main thread and the window manager a round of work.
  if (!resize && visible) return {};
  (void)window->set_shadow(false);
  (void)window->set_ignore_cursor_events(false);
  (void)window->set_always_on_top(true);
  if (!visible) {
    if (auto shown = window->show(); !shown) return std::unexpected("toast show: " + shown.error());
  }
  return {};
}

}  // namespace

void run_later_on_thread(std::chrono::milliseconds delay, std::function<void()> task) {
  try {
    std::thread([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      task();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the second raise is skipped, the first stands.
  }
}

platform::ShellResult raise_notification_overlay(platform::App& app) {
  // A shown window with room for four cards already holds what comes: each
  // batch of alerts would otherwise resize it to full height and the view
  // back to its own, laying the view out and drawing it whole twice a pass.
  auto window = app.get_window(kOverlayLabel);
  const bool holds_four = window && window->is_visible().value_or(false) &&
                          current_logical_height(*window) + kResizeTolerance >= kOverlayViewHeight;
  if (holds_four) return {};
  return apply_overlay(app, 1, kOverlayFullHeight);
}

platform::ShellResult show_notification_overlay_later(const platform::AppHandle& app, const DelayedRun& later) {
  auto word = overlay_word(*app);
  const WordMark raised_at = word ? mark_of(*word) : WordMark{};
  if (auto raised = raise_notification_overlay(*app); !raised) return raised;
  later(kRaiseDelay, [app, word, raised_at] {
    app->post([app, word, raised_at] {
      if (!word) {
        (void)raise_notification_overlay(*app);
        return;
      }
      std::optional<std::pair<std::uint32_t, std::optional<double>>> asked;
      {
        std::lock_guard lock(word->mutex);
        if (word->hides != raised_at.hides) return;  // hidden since: the view's word stands
        if (word->reports != raised_at.reports) asked.emplace(word->count, word->height);
      }
      if (asked) {
        (void)apply_overlay(*app, asked->first, asked->second);
      } else {
        (void)raise_notification_overlay(*app);
      }
    });
  });
  return {};
}

}  // namespace pelvorn::notify
