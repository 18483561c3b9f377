/*
 * Converts widget kinds to names and back through one name table, so to_text output parses to the
 * same kind.
 */
#include "records/widget.hpp"

#include "core/text.hpp"

namespace pelvorn {

std::string_view to_text(WidgetKind k) { return json::enum_name(k); }

std::optional<WidgetKind> parse_widget_kind(std::string_view s) {
  const std::string name = text::ascii_lower(text::trim(s));
  for (WidgetKind k : all_widget_kinds) {
    if (name == to_text(k)) return k;
  }
  return std::nullopt;
}

}  // namespace pelvorn
