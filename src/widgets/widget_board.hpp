#pragma once
// The ten widgets' enable flags and positions as the store holds them, kept
// in memory, so that the main thread places and shows their windows (a tray
// click, a toast click, the restores) without entering the store. Read once
// at setup; every change is written to the store first and then here, so
// the board never shows what the store does not hold. Any thread may use
// it.

#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "shell/shell.hpp"
#include "storage/storage.hpp"
#include "widgets/widget_settings.hpp"

namespace pelvorn::widgets {

// The name the board is registered under in the application's state.
inline constexpr std::string_view kWidgetBoardState = "widgets";

class WidgetBoard {
 public:
  struct Entry {
    bool enabled = false;
    Position at;
    bool operator==(const Entry&) const = default;
  };

  // Every kind's flag and position from the store.
  static Result<std::shared_ptr<WidgetBoard>> load(storage::Storage& store);

  Entry entry(WidgetKind kind) const;
  // Store first; a failed write changes nothing here.
  Result<void> set_enabled(storage::Storage& store, WidgetKind kind, bool enabled);
  // As save_widget_position; the board keeps the coordinates as stored.
  Result<void> save_position(storage::Storage& store, WidgetKind kind, double x, double y);

 private:
  // Writers take turns, so the store and the board see the same last write;
  // readers only wait for the copy below.
  std::mutex writing_;
  mutable std::mutex mutex_;
  std::array<Entry, all_widget_kinds.size()> entries_{};
};

// The board registered with the application; none before setup has read it.
std::shared_ptr<WidgetBoard> widget_board(platform::App& app);

// A write of a flag or position: through the application's board, or to
// the store alone while none is registered.
Result<void> write_widget_enabled(platform::App& app, storage::Storage& store, WidgetKind kind, bool enabled);
Result<void> write_widget_position(platform::App& app, storage::Storage& store, WidgetKind kind, double x, double y);

}  // namespace pelvorn::widgets
