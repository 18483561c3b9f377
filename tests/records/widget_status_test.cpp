/*
 * Checks widget names, widget layouts and the core status record against fixed texts. Names are
 * parsed leniently as to case and surrounding blanks, and every kind must survive being written
 * and parsed again. The JSON tests fix how decimals, absent values and the order of members are
 * written. The widget list is built from all_widget_kinds, so a change in that table shows up
 * here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records/status.hpp"
#include "records/widget.hpp"

namespace pelvorn {
namespace {

TEST(WidgetKindText, ParsesTrimmedNamesInAnyCase) {
  const std::pair<const char*, std::optional<WidgetKind>> cases[] = {
      {"traffic", WidgetKind::Traffic},
      {"  WorldMap\t", WidgetKind::Worldmap},
      {"\u00A0IPGLOBE\u2003", WidgetKind::Ipglobe},
      {"DNS", WidgetKind::Dns},
      {"ip globe", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"widget-traffic", std::nullopt},
      {"traffic2", std::nullopt},
      {"NETWOR\u212A", std::nullopt},  // Kelvin sign: only ASCII letters are lowered
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(parse_widget_kind(text), kind) << text;
  for (WidgetKind k : all_widget_kinds) EXPECT_EQ(parse_widget_kind(to_text(k)), k);
}

TEST(WidgetJson, LayoutAndTheListOfAllTen) {
  // The coordinates are doubles, and whole ones are still written with a decimal part, so -3
  // becomes -3.0 while 12.5 stays as it is.
  const WidgetLayout w{WidgetKind::Worldmap, true, 12.5, -3, 320, 240, "World \"map\""};
  EXPECT_EQ(to_json(w),
            R"({"id":"worldmap","enabled":true,"x":12.5,"y":-3.0,"width":320.0,"height":240.0,)"
            R"("title":"World \"map\""})");
  // JSON has no way to write NaN or infinity, so both become null and the document remains valid.
  WidgetLayout odd{WidgetKind::Graph, false, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), 1, 1, ""};
  EXPECT_EQ(to_json(odd), R"({"id":"graph","enabled":false,"x":null,"y":null,"width":1.0,"height":1.0,"title":""})");

  WidgetList list;
  std::string names;
  for (WidgetKind k : all_widget_kinds) {
    list.widgets.push_back({k, false, 0, 0, 1, 1, "t"});
    names += std::string(names.empty() ? "" : ",") + std::string(to_text(k));
  }
  // Joining the names fixes both the set of kinds and their order. A kind that is added or moved
  // must be changed here too.
  EXPECT_EQ(names, "traffic,graph,apps,network,security,system,dns,alerts,worldmap,ipglobe");
  const std::string json = to_json(list);
  EXPECT_TRUE(json.starts_with(R"({"widgets":[{"id":"traffic",)")) << json;
  EXPECT_TRUE(json.ends_with(R"({"id":"ipglobe","enabled":false,"x":0.0,"y":0.0,"width":1.0,"height":1.0,"title":"t"}]})"))
      << json;
}

TEST(CoreStatusJson, EveryMemberInOrder) {
  // The two times are independent: lastRefresh has no value and prints null, while
  // lastTrafficSample prints its number.
  CoreStatus s{"windows", "0.1.2", "C:\\Users\\me\\pelvorn.db", 3, 40, true, false, std::nullopt, true, 1700000000000};
  EXPECT_EQ(to_json(s),
            R"({"platform":"windows","appVersion":"0.1.2","databasePath":"C:\\Users\\me\\pelvorn.db",)"
            R"("connectionCount":3,"historyCount":40,"seeded":true,"liveCollector":false,"lastRefresh":null,)"
            R"("trafficSampler":true,"lastTrafficSample":1700000000000})");
}

}  // namespace
}  // namespace pelvorn
