/*
 * Creates, places, shows and closes the widget windows according to the widget board. Opening and
 * placing are separate steps: a window is created hidden, then sized, moved to a reachable spot
 * and shown. Setup registers the board and opens the enabled windows, and later syncs place them.
 * The helper threads only sleep and post; the window work runs in the posted functions, which look
 * up the board and windows afresh, since either may have changed in the meantime.
 */
#include "widgets/widget_windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "core/rounding.hpp"
#include "platform/thread.hpp"

namespace pelvorn::widgets {

namespace {

using namespace std::chrono_literals;

void print_line(std::string_view line) {
  // A string_view need not end in a zero, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

std::string id_of(WidgetKind kind) { return std::string(to_text(kind)); }

void close_if_open(platform::App& app, WidgetKind kind) {
  if (auto w = app.get_window(widget_spec(kind).label)) (void)w->close();
}

// Squared distance from a point to the closest pixel of the rectangle, 0 inside it. The right and
// bottom edges are exclusive: with left 0 and width 1920, x 1919 gives 0 and x 1920 gives 1.
std::int64_t distance_squared(platform::PhysicalPosition at, const platform::PhysicalRect& r) {
  const std::int64_t left = r.position.x, top = r.position.y;
  const std::int64_t right = left + r.size.width, bottom = top + r.size.height;
  const std::int64_t dx = at.x < left ? left - at.x : at.x >= right ? at.x - right + 1 : 0;
  const std::int64_t dy = at.y < top ? top - at.y : at.y >= bottom ? at.y - bottom + 1 : 0;
  return dx * dx + dy * dy;
}

// Moves v so that `taken` pixels fit between start and start + length: with start 0, length 1920
// and 364 taken, 1900 becomes 1556. When the window is longer than the area, the max makes last
// equal to start, which keeps the clamp's bounds in order and the window's top or left edge on the
// area.
std::int32_t clamp_into(std::int32_t v, std::int32_t start, std::uint32_t length, std::int64_t taken) {
  const std::int64_t last = std::max<std::int64_t>(start, std::int64_t{start} + length - taken);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, start, last));
}

// Whether the drag band of a widget at `at`, at the monitor's scale, lies
// in its work area whole in height and at least kMinDragBandWidth wide.
bool band_reachable(platform::PhysicalPosition at, const WidgetSpec& spec, const platform::Monitor& m) {
  // Offsets are logical and the corner is physical, so only the offsets are scaled; a scale of 0
  // or less counts as 1. At scale 1, Traffic (364 wide) spans x + 7 to x + 357, so on a work area
  // from 0 to 1920 it passes for x from -309 to 1865.
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  const std::int64_t left = std::int64_t{at.x} + core::round_to_i32(kDragBand.inset * s);
  const std::int64_t right = std::int64_t{at.x} + core::round_to_i32((spec.width - kDragBand.inset) * s);
  const std::int64_t top = std::int64_t{at.y} + core::round_to_i32(kDragBand.top * s);
  const std::int64_t bottom = top + core::round_to_i32(kDragBand.height * s);
  const auto& a = m.work_area;
  const std::int64_t area_left = a.position.x, area_right = area_left + a.size.width;
  const std::int64_t area_top = a.position.y, area_bottom = area_top + a.size.height;
  if (top < area_top || bottom > area_bottom) return false;
  return std::min(right, area_right) - std::max(left, area_left) >= kMinDragBandWidth;
}

}  // namespace

platform::PhysicalPosition reachable_position(platform::PhysicalPosition at, const WidgetSpec& spec,
                                              const std::vector<platform::Monitor>& monitors) {
  // The first monitor that can reach the band ends the search, even when the rest of the window
  // hangs over. With a work area 1040 high at scale 1, Ip globe's default y of 900 puts the band
  // at 910 to 951, so it stays although the window ends at 1178.
  const platform::Monitor* nearest = nullptr;
  std::int64_t best = 0;
  for (const auto& m : monitors) {
    if (band_reachable(at, spec, m)) return at;  // it can be taken by its band: kept as the user left it
    const std::int64_t d = distance_squared(at, m.work_area);
    // Strictly less, so of two equally near monitors the earlier in the list is taken.
    if (!nearest || d < best) {
      nearest = &m;
      best = d;
    }
  }
  if (!nearest) return at;  // no screen known: nothing to measure against
  const auto& area = nearest->work_area;
  const double s = nearest->scale_factor > 0 ? nearest->scale_factor : 1.0;
  return {clamp_into(at.x, area.position.x, area.size.width, core::round_to_i32(spec.width * s)),
          clamp_into(at.y, area.position.y, area.size.height, core::round_to_i32(spec.height * s))};
}

WidgetThreads WidgetThreads::system() {
  return {
      .start_thread = platform::spawn_detached_thread,
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .print = print_line,
  };
}

platform::WindowDefinition widget_window_definition(WidgetKind kind) {
  const WidgetSpec& spec = widget_spec(kind);
  platform::WindowDefinition def;
  def.label = std::string(spec.label);
  def.url = "index.html";
  def.title = std::string(spec.title);
  def.inner_size = {spec.width, spec.height};
  def.decorations = false;
  def.transparent = true;
  def.background = platform::Rgba{0, 0, 0, 0};
  def.resizable = false;
  def.skip_taskbar = true;
  def.shadow = false;
  def.focused = false;
  def.always_on_top = false;
  // Hidden and without a position: place_widget_window sets the corner before it shows the window,
  // so the window does not first appear elsewhere.
  def.visible = false;
  def.position.reset();
  return def;
}

std::int32_t to_pixel(double v) { return core::round_to_i32(v); }

platform::ShellResult open_widget_window(platform::App& app, WidgetKind kind) {
  // An existing window counts as success, so the start-up restore, a later sync and a switch can
  // all ask for the same window.
  if (app.get_window(widget_spec(kind).label)) return {};
  auto created = app.create_window(widget_window_definition(kind));
  if (!created) return std::unexpected("widget " + id_of(kind) + ": " + created.error());
  (void)(*created)->set_shadow(false);
  return {};
}

platform::ShellResult place_widget_window(platform::App& app, const WidgetBoard& board, WidgetKind kind, bool show) {
  const WidgetSpec& spec = widget_spec(kind);
  auto window = app.get_window(spec.label);
  if (!window) return {};
  if (!show) {
    (void)window->hide();
    return {};
  }
  // Size and position are set before show. The size is in logical pixels and the corner in
  // physical ones, and the corner shown may differ from the stored one; the board is not changed
  // by that.
  const Position at = board.entry(kind).at;
  (void)window->set_size({spec.width, spec.height});
  (void)window->set_position(reachable_position({to_pixel(at.x), to_pixel(at.y)}, spec, app.available_monitors()));
  (void)window->set_shadow(false);
  (void)window->set_ignore_cursor_events(false);
  (void)window->set_always_on_top(false);
  (void)window->show();
  return {};
}

// The flag is read from the board here and the position inside place_widget_window. A widget that
// is off loses its window, rather than having it hidden, and a later sync creates it anew once it
// is on. After an error the remaining kinds keep the state they had.
platform::ShellResult sync_widget_windows(platform::App& app, const WidgetBoard& board) {
  for (WidgetKind kind : all_widget_kinds) {
    if (!board.entry(kind).enabled) {
      close_if_open(app, kind);
      continue;
    }
    if (auto r = open_widget_window(app, kind); !r) return r;
    if (auto r = place_widget_window(app, board, kind, true); !r) return r;
  }
  return {};
}

platform::ShellResult resync_widget_windows(platform::App& app) {
  auto board = widget_board(app);
  // No board counts as success, not as an error.
  return board ? sync_widget_windows(app, *board) : platform::ShellResult{};
}

platform::ShellResult restore_widgets_early(platform::App& app, storage::Storage& store) {
  auto board = WidgetBoard::load(store);
  if (!board) return std::unexpected(board.error());
  // Registered before any window is created, so when a creation fails the board is still there for
  // later syncs to try again.
  app.state().manage(std::string(kWidgetBoardState), *board);
  for (WidgetKind kind : all_widget_kinds) {
    if (!(*board)->entry(kind).enabled) continue;
    if (auto r = open_widget_window(app, kind); !r) return r;
  }
  return {};
}

Result<WidgetLayout> set_widget_enabled(const platform::AppHandle& app, const storage::StorageHandle& store,
                                        WidgetKind kind, bool enabled, const WidgetThreads& threads) {
  // The flag is written before the thread starts, and a failed write starts none, so the windows
  // are not touched for a change that was not stored.
  if (auto r = write_widget_enabled(*app, *store, kind, enabled); !r) return std::unexpected(r.error());
  (void)threads.start_thread("pelvorn-widget-apply",
                             [app, kind, enabled, threads] { widget_apply_thread(app, kind, enabled, threads); });
  // Read from the store, not the board. An error here is returned although the flag is already
  // stored and the window work may be under way.
  auto at = widget_position(*store, kind);
  if (!at) return std::unexpected(at.error());
  return widget_layout(kind, enabled, *at);
}

// Switching on posts the creation after 40 ms and the placing after 160 ms; switching off posts
// the hiding after 40 ms and the closing after 240 ms. Separate posts let the main thread handle
// other work between the two steps.
void widget_apply_thread(const platform::AppHandle& app, WidgetKind kind, bool enabled, const WidgetThreads& threads) {
  threads.sleep(40ms);
  // Copied, because a posted function may run after this thread has ended and its `threads` is
  // gone.
  const auto print = threads.print;
  if (enabled) {
    app->post([app, kind, print] {
      if (auto r = open_widget_window(*app, kind); !r) print("Pelvorn: widget create " + id_of(kind) + ": " + r.error());
    });
    threads.sleep(120ms);
    app->post([app, kind, print] {
      auto board = widget_board(*app);
      if (!board) return;  // not set up: nothing to place by
      if (auto r = place_widget_window(*app, *board, kind, true); !r) {
        print("Pelvorn: widget show " + id_of(kind) + ": " + r.error());
      }
    });
    return;
  }
  app->post([app, kind] {
    if (auto w = app->get_window(widget_spec(kind).label)) (void)w->hide();
  });
  threads.sleep(200ms);
  app->post([app, kind] { close_if_open(*app, kind); });
}

void spawn_widget_restore(const platform::AppHandle& app, const WidgetThreads& threads) {
  (void)threads.start_thread("pelvorn-widget-restore", [app, threads] { widget_restore_thread(app, threads); });
}

void widget_restore_thread(const platform::AppHandle& app, const WidgetThreads& threads) {
  const auto print = threads.print;
  // Each delay counts from the previous round, so the syncs are posted at about 2, 8 and 23 s,
  // while the printed figure is the single wait, such as 6000ms. A failed round is reported and
  // does not stop the next.
  for (const auto delay : {2000ms, 6000ms, 15000ms}) {
    threads.sleep(delay);
    app->post([app, print, delay] {
      if (auto r = resync_widget_windows(*app); r) {
        print("Pelvorn: deferred widget restore ok (" + std::to_string(delay.count()) + "ms)");
      } else {
        print("Pelvorn: deferred widget restore: " + r.error());
      }
    });
  }
}

}  // namespace pelvorn::widgets
