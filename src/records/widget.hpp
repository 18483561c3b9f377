#pragma once
// The ten desktop widgets: their kinds and the layout of one widget window,
// with their JSON forms.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace pelvorn {

// Declaration order is listing order; ordinals index the names below. The
// name also forms the meta keys "widget_<kind>_enabled", "_x", "_y" and,
// after "widget-", the window label.
enum class WidgetKind { Traffic, Graph, Apps, Network, Security, System, Dns, Alerts, Worldmap, Ipglobe };

constexpr auto json_enum(json::Tag<WidgetKind>) {
  return json::names("traffic", "graph", "apps", "network", "security", "system", "dns", "alerts", "worldmap",
                     "ipglobe");
}

inline constexpr std::array<WidgetKind, 10> all_widget_kinds = {
    WidgetKind::Traffic, WidgetKind::Graph,  WidgetKind::Apps,   WidgetKind::Network,  WidgetKind::Security,
    WidgetKind::System,  WidgetKind::Dns,    WidgetKind::Alerts, WidgetKind::Worldmap, WidgetKind::Ipglobe};

std::string_view to_text(WidgetKind k);
// Trims Unicode white space, lower-cases ASCII letters and matches one of
// the ten names exactly; anything else gives nothing.
std::optional<WidgetKind> parse_widget_kind(std::string_view s);

struct WidgetLayout {
  WidgetKind id = WidgetKind::Traffic;
  bool enabled = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::string title;

  bool operator==(const WidgetLayout&) const = default;
};

constexpr auto json_record(json::Tag<WidgetLayout>) {
  return json::record("WidgetLayout", json::field("id", &WidgetLayout::id),
                      json::field("enabled", &WidgetLayout::enabled), json::field("x", &WidgetLayout::x),
                      json::field("y", &WidgetLayout::y), json::field("width", &WidgetLayout::width),
                      json::field("height", &WidgetLayout::height), json::field("title", &WidgetLayout::title));
}

// The answer of the widget list: one layout per kind, in declaration order.
struct WidgetList {
  std::vector<WidgetLayout> widgets;

  bool operator==(const WidgetList&) const = default;
};

constexpr auto json_record(json::Tag<WidgetList>) {
  return json::record("WidgetList", json::field("widgets", &WidgetList::widgets));
}

}  // namespace pelvorn
