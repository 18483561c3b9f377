/*
 * Holds the fixed table of widget windows and translates each widget's flag and corner to and from
 * text in the store's meta table. Reads start from the table's defaults and replace them with
 * whatever stored text parses, so a missing or unreadable coordinate is no error, while a failed
 * store call is. Layouts join the two sources: size and title from the table, flag and position
 * from the caller or the store.
 */
#include "widgets/widget_settings.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "storage/storage_error.hpp"

namespace pelvorn::widgets {

namespace {

using enum WidgetKind;

// In kind order: the array is indexed by the kind's ordinal.
constexpr std::array<WidgetSpec, 10> kSpecs = {{
    {Traffic, "widget-traffic", "Pelvorn \u00b7 Traffic", 364, 238, 40, 40},
    {Graph, "widget-graph", "Pelvorn \u00b7 Network Graph", 422, 288, 440, 40},
    {Apps, "widget-apps", "Pelvorn \u00b7 Top Apps", 346, 288, 40, 310},
    {Network, "widget-network", "Pelvorn \u00b7 Network", 326, 250, 420, 360},
    {Security, "widget-security", "Pelvorn \u00b7 Security", 346, 268, 780, 40},
    {System, "widget-system", "Pelvorn \u00b7 System", 326, 240, 780, 340},
    {Dns, "widget-dns", "Pelvorn \u00b7 DNS", 346, 268, 40, 640},
    {Alerts, "widget-alerts", "Pelvorn \u00b7 Alerts", 346, 258, 420, 640},
    {Worldmap, "widget-worldmap", "Pelvorn \u00b7 World Map", 400, 240, 780, 620},
    {Ipglobe, "widget-ipglobe", "Pelvorn \u00b7 IP Globe", 340, 278, 420, 900},
}};

// widget_spec indexes the table without searching, so a row out of step with all_widget_kinds
// would give a kind another widget's label and size. This stops the build instead.
static_assert([] {
  for (std::size_t i = 0; i < kSpecs.size(); ++i) {
    if (kSpecs[i].kind != all_widget_kinds[i]) return false;
  }
  return true;
}());

// These keys name rows that outlive the program. With another suffix or another to_text name, the
// old rows would no longer be found, and the widget would read as off at its default place.
std::string key(WidgetKind kind, std::string_view suffix) {
  std::string k = "widget_";
  k += to_text(kind);
  k += suffix;
  return k;
}

std::string error_text(const storage::StorageError& e) { return storage::format_storage_error(e); }

}  // namespace

const WidgetSpec& widget_spec(WidgetKind kind) { return kSpecs[static_cast<std::size_t>(kind)]; }

std::string enabled_key(WidgetKind kind) { return key(kind, "_enabled"); }
std::string x_key(WidgetKind kind) { return key(kind, "_x"); }
std::string y_key(WidgetKind kind) { return key(kind, "_y"); }

std::string format_coordinate(double v) {
  // Room for the widest double in fixed notation (309 digits) and more.
  char buf[400];
  // to_chars writes no terminating zero, so the string is built from the returned end. The value
  // is rounded to the one decimal: -20.26 becomes "-20.3".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  if (ec != std::errc{}) return "0.0";
  return std::string(buf, end);
}

// One leading plus is dropped by hand. In "+-5" it is kept, so that from_chars refuses the text
// instead of reading -5; a lone "+" is refused the same way.
std::optional<double> parse_coordinate(std::string_view text) {
  // from_chars takes a leading minus but no plus.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must reach the end of the text: "12px" stops at "p" and gives none. This comes
  // before the range check because from_chars also reports the end of a number that is out of
  // range.
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves v unchanged here, so the direction is worked out from the text. With an
  // exponent its sign decides: "1e999" gives infinity, "-1e-999" gives -0.0. Without one, a
  // leading "0" or "." means too small.
  if (ec == std::errc::result_out_of_range) {
    // Still a number: too large (an infinity) or too small (a zero).
    const bool negative = text.front() == '-';
    const auto e = text.find_first_of("eE");
    const std::string_view digits = text.substr(negative ? 1 : 0);
    const bool tiny = e != std::string_view::npos ? text.substr(e + 1).starts_with('-')
                                                   : digits.starts_with('0') || digits.starts_with('.');
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc{}) return std::nullopt;
  return v;
}

Result<bool> is_widget_enabled(storage::Storage& store, WidgetKind kind) {
  auto v = storage::get_meta(store, enabled_key(kind));
  if (!v) return std::unexpected(error_text(v.error()));
  // An absent row is an empty optional, which compares unequal to "1": a widget never switched on
  // is off, not an error.
  return *v == "1";
}

Result<void> store_widget_enabled(storage::Storage& store, WidgetKind kind, bool enabled) {
  if (auto r = storage::upsert_meta(store, enabled_key(kind), enabled ? "1" : "0"); !r) {
    return std::unexpected(error_text(r.error()));
  }
  return {};
}

Result<Position> widget_position(storage::Storage& store, WidgetKind kind) {
  const WidgetSpec& spec = widget_spec(kind);
  Position at{spec.default_x, spec.default_y};
  auto x = storage::get_meta(store, x_key(kind));
  if (!x) return std::unexpected(error_text(x.error()));
  auto y = storage::get_meta(store, y_key(kind));
  if (!y) return std::unexpected(error_text(y.error()));
  // Each axis falls back by itself: for Traffic, a stored x of "500.0" with a y of "abc" gives
  // 500, 40.
  if (*x) {
    if (auto v = parse_coordinate(**x)) at.x = *v;
  }
  if (*y) {
    if (auto v = parse_coordinate(**y)) at.y = *v;
  }
  return at;
}

Result<void> save_widget_position(storage::Storage& store, WidgetKind kind, double x, double y) {
  const std::string xk = x_key(kind), yk = y_key(kind);
  const std::string xv = format_coordinate(x), yv = format_coordinate(y);
  // Both rows are handed over in one call, so a single result covers the pair.
  if (auto r = storage::upsert_meta_together(store, {{xk, xv}, {yk, yv}}); !r) {
    return std::unexpected(error_text(r.error()));
  }
  return {};
}

WidgetLayout widget_layout(WidgetKind kind, bool enabled, Position at) {
  const WidgetSpec& spec = widget_spec(kind);
  return WidgetLayout{kind, enabled, at.x, at.y, spec.width, spec.height, std::string(spec.title)};
}

Result<std::vector<WidgetLayout>> list_widget_states(storage::Storage& store) {
  std::vector<WidgetLayout> out;
  out.reserve(all_widget_kinds.size());
  // Three meta reads for each kind; the first failure drops the layouts gathered so far.
  for (WidgetKind kind : all_widget_kinds) {
    auto at = widget_position(store, kind);
    if (!at) return std::unexpected(at.error());
    auto on = is_widget_enabled(store, kind);
    if (!on) return std::unexpected(on.error());
    out.push_back(widget_layout(kind, *on, *at));
  }
  return out;
}

}  // namespace pelvorn::widgets
