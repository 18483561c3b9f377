// Listing the desktop widgets, switching one on or off and keeping where the
// user dragged it.

#include <cmath>

#include "autostart/autostart.hpp"
#include "commands/bodies.hpp"
#include "records/widget.hpp"
#include "widgets/widget_board.hpp"
#include "widgets/widget_settings.hpp"
#include "widgets/widget_windows.hpp"

namespace pelvorn::commands {

namespace {

std::expected<WidgetKind, std::string> widget_kind(const Args& args) {
  const std::string id = args.text("id").value_or("");
  if (auto kind = parse_widget_kind(id)) return *kind;
  return std::unexpected("unknown widget id: " + id);
}

// A widget on the desktop should come back after the next log-on: without
// an autostart entry, one is made. An entry that exists is left as it is.
void ensure_autostart(autostart::Autostart& autostart, storage::Storage& store,
                      const std::function<void(std::string_view)>& print) {
  if (autostart.read_run_entry()) return;
  if (auto on = autostart.set_autostart(true); !on) {
    print("Pelvorn: widget enable could not set autostart (" + on.error() + ")");
    return;
  }
  (void)storage::upsert_meta(store, autostart::kEnabledKey, "1");
  (void)storage::upsert_meta(store, autostart::kConfiguredKey, "1");
}

// Window positions on every desktop the program runs on fit in 16 bits
// (the X protocol's coordinates; Windows' virtual screen is far smaller).
// Anything beyond, or not a number at all, is no place a widget was
// dragged to.
constexpr double kDesktopLimit = 32767;
bool on_the_desktop(double v) { return std::isfinite(v) && v >= -kDesktopLimit - 1 && v <= kDesktopLimit; }

}  // namespace

Answer list_desktop_widgets(CommandContext& ctx, const Args&) {
  auto list = widgets::list_widget_states(*ctx.db);
  if (!list) return std::unexpected(list.error());
  return to_json(WidgetList{std::move(*list)});
}

Answer set_desktop_widget_enabled(CommandContext& ctx, const Args& args) {
  auto kind = widget_kind(args);
  if (!kind) return std::unexpected(kind.error());
  const bool enabled = args.flag("enabled").value_or(false);
  auto layout = widgets::set_widget_enabled(ctx.app, ctx.db, *kind, enabled, ctx.machine->widget_threads);
  if (!layout) return std::unexpected(layout.error());
  if (enabled) {
    ensure_autostart(*ctx.machine->autostart, *ctx.db, ctx.machine->widget_threads.print);
  }
  std::string answer = to_json(*layout);
  ctx.app->emit("desktop-widgets-changed", answer);
  return answer;
}

Answer save_desktop_widget_position(CommandContext& ctx, const Args& args) {
  auto kind = widget_kind(args);
  if (!kind) return std::unexpected(kind.error());
  const double x = args.number("x").value_or(0);
  const double y = args.number("y").value_or(0);
  if (!on_the_desktop(x) || !on_the_desktop(y)) {
    return std::unexpected(std::string("widget position out of the desktop's range"));
  }
  // Through the widget board, which the main thread places the window by.
  auto saved = widgets::write_widget_position(*ctx.app, *ctx.db, *kind, x, y);
  if (!saved) return std::unexpected(saved.error());
  return std::string("null");
}

}  // namespace pelvorn::commands
