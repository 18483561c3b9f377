#pragma once
// The desktop widget windows: creating a kind's frameless, transparent
// window, placing it at its stored position, bringing all ten in line with
// their enable flags, and the delayed work of switching one on or off and
// of the start-up restore, done by helper threads that post every window
// operation to the main thread.
//
// Threads: everything taking an `App&` runs on the main thread, and reads
// the flags and positions from the widget board, never from the store
// (only the early restore of setup reads the store, to make the board).
// `set_widget_enabled` and `spawn_widget_restore` start helper threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "storage/storage.hpp"
#include "widgets/widget_board.hpp"
#include "widgets/widget_settings.hpp"

namespace pelvorn::widgets {

// What the helper threads are started with; tests run them inline and
// without waiting.
struct WidgetThreads {
  // Starts a detached thread with the name and body; false when it cannot.
  std::function<bool(std::string_view name, std::function<void()> body)> start_thread;
  std::function<void(std::chrono::milliseconds)> sleep;
  // One line (without its line break) to standard error.
  std::function<void(std::string_view line)> print;

  static WidgetThreads system();
};

// The fixed properties of a kind's window: hidden, frameless, transparent,
// not resizable, no taskbar button, no shadow, not focused, not on top.
platform::WindowDefinition widget_window_definition(WidgetKind kind);

// A coordinate as a whole physical pixel: nearest, halves away from zero,
// saturated to 32 bits; not a number gives 0.
std::int32_t to_pixel(double v);

// The band a widget is dragged by (its header; ui/src/widgets/widgets.css:
// the root's 7 px padding, the 3 px accent line, then the header), logical
// pixels from the window's edges.
struct DragBand {
  double inset;   // from the left and the right edge
  double top;     // from the top edge
  double height;
};
inline constexpr DragBand kDragBand{7, 10, 41};
// How much of the band's width, in physical pixels, must be on a work area.
inline constexpr std::int64_t kMinDragBandWidth = 48;

// Where a widget stored at `at` is shown: kept as stored while its drag
// band lies, whole in height and at least kMinDragBandWidth wide, inside
// the work area of some monitor (the widget has no frame and no task bar
// button: the band is the only way to move it); otherwise (a screen that is
// gone, a corner left on a screen's edge) it moves into the work area of the
// nearest monitor, the whole window on it where it fits. Without any
// monitor known it is kept.
platform::PhysicalPosition reachable_position(platform::PhysicalPosition at, const WidgetSpec& spec,
                                              const std::vector<platform::Monitor>& monitors);

// Creates the kind's window unless one with its label exists.
platform::ShellResult open_widget_window(platform::App& app, WidgetKind kind);
// show true: sizes, positions (see reachable_position) and shows the window; false: hides it. Does
// nothing without a window; window errors are ignored.
platform::ShellResult place_widget_window(platform::App& app, const WidgetBoard& board, WidgetKind kind, bool show);
// For each kind in order: on opens and shows, off closes. Stops at the first
// error.
platform::ShellResult sync_widget_windows(platform::App& app, const WidgetBoard& board);
// The same by the board registered with app; nothing while none is (before
// setup has read it).
platform::ShellResult resync_widget_windows(platform::App& app);
// Reads the board from the store and registers it with the application
// (setup), then creates, hidden, the window of every enabled kind. Only a
// store read or a window creation fails it.
platform::ShellResult restore_widgets_early(platform::App& app, storage::Storage& store);

// Stores the flag (through the application's board), starts
// "pelvorn-widget-apply" to open and show or hide and close the window, and
// gives the widget's layout.
Result<WidgetLayout> set_widget_enabled(const platform::AppHandle& app, const storage::StorageHandle& store,
                                        WidgetKind kind, bool enabled, const WidgetThreads& threads);
// Body of "pelvorn-widget-apply".
void widget_apply_thread(const platform::AppHandle& app, WidgetKind kind, bool enabled, const WidgetThreads& threads);

// Starts "pelvorn-widget-restore", which syncs the windows again about 2, 8
// and 23 s later.
void spawn_widget_restore(const platform::AppHandle& app, const WidgetThreads& threads);
void widget_restore_thread(const platform::AppHandle& app, const WidgetThreads& threads);

}  // namespace pelvorn::widgets
