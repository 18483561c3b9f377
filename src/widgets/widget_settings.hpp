#pragma once
// The ten desktop widgets: what each kind's window is (label, title, size,
// place while none is stored), and what is kept of it in the settings: an
// enable flag and the window's outer top-left corner, as text in the meta
// table.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/widget.hpp"
#include "storage/storage.hpp"

namespace pelvorn::widgets {

struct WidgetSpec {
  WidgetKind kind;
  std::string_view label;  // the window label, "widget-" + the kind's name
  std::string_view title;
  double width;  // inner size, logical pixels
  double height;
  double default_x;  // outer top-left corner, physical pixels
  double default_y;
};

const WidgetSpec& widget_spec(WidgetKind kind);

// "widget_<kind>_enabled", "widget_<kind>_x", "widget_<kind>_y".
std::string enabled_key(WidgetKind kind);
std::string x_key(WidgetKind kind);
std::string y_key(WidgetKind kind);

// A coordinate as stored: decimal text with exactly one digit after the
// point, independent of the locale ("100.0", "-20.3").
std::string format_coordinate(double v);
// The whole text as a floating-point number (an optional sign, "inf" and
// "nan" included); none for anything else.
std::optional<double> parse_coordinate(std::string_view text);

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

// Store failures come back as the store's error text.
template <class T>
using Result = std::expected<T, std::string>;

// On only when the stored text is exactly "1".
Result<bool> is_widget_enabled(storage::Storage& store, WidgetKind kind);
Result<void> store_widget_enabled(storage::Storage& store, WidgetKind kind, bool enabled);
// The stored coordinates, each falling back to the kind's default when
// absent or not a number.
Result<Position> widget_position(storage::Storage& store, WidgetKind kind);
// Writes x, then y; after a failure on x, y is left as it was.
Result<void> save_widget_position(storage::Storage& store, WidgetKind kind, double x, double y);

WidgetLayout widget_layout(WidgetKind kind, bool enabled, Position at);
// The ten layouts in kind order.
Result<std::vector<WidgetLayout>> list_widget_states(storage::Storage& store);

}  // namespace pelvorn::widgets
