/*
 * Checks how widget flags and positions are kept as text in the store's meta table, under keys
 * such as widget_dns_enabled and widget_apps_x. Coordinate formatting and parsing are tested first
 * without a store. The other tests write raw text or call the save functions on a StoreTest store,
 * then read back through the widget functions or straight from the table. They keep two cases
 * apart: a missing or unparsable coordinate gives the default, while an unreadable table gives an
 * error.
 */
#include "widgets/widget_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "storage/store_fixture.hpp"

namespace pelvorn::widgets {
namespace {

using storage::StoreTest;

TEST(WidgetCoordinates, FormatsWithOneDecimalAndParsesTheWholeText) {
  const struct {
    double value;
    const char* text;
  } formatted[] = {{100, "100.0"}, {-20.26, "-20.3"}, {1234.56, "1234.6"}, {-8, "-8.0"}, {1325.5, "1325.5"},
                   {0.04, "0.0"}};
  for (const auto& c : formatted) EXPECT_EQ(format_coordinate(c.value), c.text) << c.value;

  // Blanks and trailing characters are refused, but a number out of range is not: 1e400 becomes
  // infinity and 1e-400 becomes 0. Callers can therefore receive values that are not finite.
  const struct {
    const char* text;
    std::optional<double> value;
  } parsed[] = {{"40.0", 40},     {"-8", -8},          {"+5.5", 5.5},       {"1e12", 1e12},
                {"abc", {}},      {"", {}},            {"1 ", {}},          {" 1", {}},
                {"12px", {}},     {"+", {}},           {"+-1", {}},         {"1e400", HUGE_VAL},
                {"-1e400", -HUGE_VAL}, {"1e-400", 0.0}, {"inf", HUGE_VAL}};
  for (const auto& c : parsed) EXPECT_EQ(parse_coordinate(c.text), c.value) << c.text;
  // NaN never equals itself, so it can't be a row of the table above and needs isnan.
  auto nan = parse_coordinate("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST_F(StoreTest, AFreshStoreListsTheTenKindsOffAtTheirDefaultPlaces) {
  auto list = list_widget_states(*store_);
  ASSERT_TRUE(list) << list.error();
  // Fatal on purpose: the loop indexes all_widget_kinds by position, and front() and back() need a
  // list that isn't empty.
  ASSERT_EQ(list->size(), 10u);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const WidgetLayout& l = (*list)[i];
    EXPECT_EQ(l.id, all_widget_kinds[i]);
    EXPECT_FALSE(l.enabled);
  }
  EXPECT_EQ(list->front(), (WidgetLayout{WidgetKind::Traffic, false, 40, 40, 364, 238, "Pelvorn \u00b7 Traffic"}));
  EXPECT_EQ(list->back(), (WidgetLayout{WidgetKind::Ipglobe, false, 420, 900, 340, 278, "Pelvorn \u00b7 IP Globe"}));
  EXPECT_EQ(widget_spec(WidgetKind::Worldmap).label, "widget-worldmap");
}

TEST_F(StoreTest, OnlyTheExactTextOneSwitchesAWidgetOn) {
  const struct {
    const char* stored;
    bool on;
  } cases[] = {{"1", true}, {"0", false}, {"true", false}, {"1 ", false}, {" 1", false}, {"01", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(storage::upsert_meta(*store_, "widget_dns_enabled", c.stored));
    EXPECT_EQ(is_widget_enabled(*store_, WidgetKind::Dns), c.on) << c.stored;
  }
  // Switching off writes "0" and keeps the key rather than deleting it.
  ASSERT_TRUE(store_widget_enabled(*store_, WidgetKind::Dns, false));
  EXPECT_EQ(*storage::get_meta(*store_, "widget_dns_enabled"), "0");
}

TEST_F(StoreTest, EachCoordinateFallsBackToItsDefaultOnItsOwn) {
  ASSERT_TRUE(storage::upsert_meta(*store_, "widget_apps_x", "abc"));
  ASSERT_TRUE(storage::upsert_meta(*store_, "widget_apps_y", "77.5"));
  // "abc" doesn't parse, so x takes the default 40, while the valid y of 77.5 is kept.
  EXPECT_EQ(widget_position(*store_, WidgetKind::Apps), (Position{40, 77.5}));
}

TEST_F(StoreTest, ASavedPositionIsStoredAsTextWithOneDecimalAndReadBack) {
  ASSERT_TRUE(save_widget_position(*store_, WidgetKind::Graph, 100, -20.26));
  EXPECT_EQ(*storage::get_meta(*store_, "widget_graph_x"), "100.0");
  EXPECT_EQ(*storage::get_meta(*store_, "widget_graph_y"), "-20.3");
  // The rounding is lasting: -20.26 was stored as -20.3, and that is what later reads return.
  EXPECT_EQ(widget_position(*store_, WidgetKind::Graph), (Position{100, -20.3}));
}

TEST_F(StoreTest, ASaveThatFailsLeavesBothCoordinatesAsTheyWere) {
  // Writes to one key fail; x and y are one write, so neither changes.
  const auto refuse = [&](const char* key) {
    // The old trigger is dropped first, so just one key is refused per round and the other could
    // still be written.
    exec(std::string("DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.key = '") +
         key + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  };
  ASSERT_TRUE(save_widget_position(*store_, WidgetKind::Alerts, 1, 2));
  // Refusing each key in turn covers either write order: whichever coordinate goes first, one
  // round fails after it was written, and the old 1.0 and 2.0 survive only if that write is
  // undone.
  for (const char* key : {"widget_alerts_x", "widget_alerts_y"}) {
    refuse(key);
    auto r = save_widget_position(*store_, WidgetKind::Alerts, 5, 6);
    ASSERT_FALSE(r) << key;
    EXPECT_NE(r.error().find("sqlite error: "), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
    EXPECT_EQ(*storage::get_meta(*store_, "widget_alerts_x"), "1.0") << key;
    EXPECT_EQ(*storage::get_meta(*store_, "widget_alerts_y"), "2.0") << key;
  }
}

TEST_F(StoreTest, AnUnreadableStoreFailsReadsAndTheList) {
  exec("DROP TABLE meta");
  EXPECT_FALSE(is_widget_enabled(*store_, WidgetKind::Traffic));
  // No position comes back at all, not the default place, so a caller can tell a failed read from
  // a key that was never stored.
  EXPECT_FALSE(widget_position(*store_, WidgetKind::Traffic));
  auto list = list_widget_states(*store_);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("sqlite error: ")) << list.error();
}

}  // namespace
}  // namespace pelvorn::widgets
