/*
 * Keeps an in-memory copy of the widgets' flags and positions in step with the store. A change
 * goes through the store functions of the widget settings and reaches the copy only after they
 * succeed, while readers take one entry at a time under a short lock. The free functions at the
 * end pick the registered board, or the store alone when there is none.
 */
#include "widgets/widget_board.hpp"

namespace pelvorn::widgets {

namespace {

std::size_t index_of(WidgetKind kind) { return static_cast<std::size_t>(kind); }

// A coordinate as it reads back from the store (one decimal).
double as_stored(double v) { return parse_coordinate(format_coordinate(v)).value_or(0); }

}  // namespace

Result<std::shared_ptr<WidgetBoard>> WidgetBoard::load(storage::Storage& store) {
  auto board = std::make_shared<WidgetBoard>();
  // No lock is needed here: the board is not shared until it is returned. The first failed read
  // drops it whole.
  for (WidgetKind kind : all_widget_kinds) {
    auto on = is_widget_enabled(store, kind);
    if (!on) return std::unexpected(on.error());
    auto at = widget_position(store, kind);
    if (!at) return std::unexpected(at.error());
    board->entries_[index_of(kind)] = {*on, *at};
  }
  return board;
}

WidgetBoard::Entry WidgetBoard::entry(WidgetKind kind) const {
  std::lock_guard lock(mutex_);
  return entries_[index_of(kind)];
}

Result<void> WidgetBoard::set_enabled(storage::Storage& store, WidgetKind kind, bool enabled) {
  std::lock_guard turn(writing_);
  if (auto r = store_widget_enabled(store, kind, enabled); !r) return r;
  // Taken only after the store write has returned, so entry() does not wait for the store. Both
  // writers lock in this order, writing_ and then mutex_.
  std::lock_guard lock(mutex_);
  entries_[index_of(kind)].enabled = enabled;
  return {};
}

Result<void> WidgetBoard::save_position(storage::Storage& store, WidgetKind kind, double x, double y) {
  std::lock_guard turn(writing_);
  if (auto r = save_widget_position(store, kind, x, y); !r) return r;
  std::lock_guard lock(mutex_);
  // Rounded through the stored text, so the board equals what a new load would read: 100.26 is
  // written as "100.3" and kept as 100.3.
  entries_[index_of(kind)].at = {as_stored(x), as_stored(y)};
  return {};
}

std::shared_ptr<WidgetBoard> widget_board(platform::App& app) {
  return app.state().get<WidgetBoard>(kWidgetBoardState);
}

Result<void> write_widget_enabled(platform::App& app, storage::Storage& store, WidgetKind kind, bool enabled) {
  if (auto board = widget_board(app)) return board->set_enabled(store, kind, enabled);
  return store_widget_enabled(store, kind, enabled);
}

Result<void> write_widget_position(platform::App& app, storage::Storage& store, WidgetKind kind, double x, double y) {
  if (auto board = widget_board(app)) return board->save_position(store, kind, x, y);
  return save_widget_position(store, kind, x, y);
}

}  // namespace pelvorn::widgets
