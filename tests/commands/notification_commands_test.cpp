// The notification commands through the handler: the setting with its
// event and overlay side effects, the overlay sync of the toast view, and
// opening the record behind a toast in the main window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "notify/overlay.hpp"
#include "storage/raw_access.hpp"
#include "storage/storage.hpp"

namespace pelvorn::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class NotificationCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
    // Both rectangles are the same and the scale is 1.0, so logical and physical sizes agree and
    // expected positions follow straight from 1280 by 800.
    app_->primary = platform::Monitor{"s", {{0, 0}, {1280, 800}}, {{0, 0}, {1280, 800}}, 1.0};
    ASSERT_TRUE(notify::create_notification_window(*app_));
    // Drops what creating the window recorded, so that a later empty list means the command itself
    // did nothing to the overlay.
    overlay().ops.clear();
    platform::WindowDefinition main;
    main.label = "main";
    ASSERT_TRUE(app_->create_window(main));
  }
  testing::FakeWindow& overlay() { return *app_->window(notify::kOverlayLabel); }
  // Flattens each emitted event to its name, a space and its payload. The list grows over a whole
  // test, so later checks repeat the earlier events.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : app_->emitted()) out.push_back(e.event + " " + e.payload);
    return out;
  }
  std::optional<std::string> stored() {
    // A failed read and an absent key both come back as nullopt here.
    return storage::get_meta(*store_, "notifications_enabled").value_or(std::nullopt);
  }
};

TEST_F(NotificationCommands, SwitchingOffStoresHidesAnnouncesAndReadsBackOff) {
  auto got = call("get_notifications_enabled");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.json, "true");  // a fresh store

  // The overlay has to be showing first, or the hide below would prove nothing.
  ASSERT_TRUE(call("sync_notification_overlay", R"({"count":2})").ok);
  ASSERT_TRUE(overlay().visible);

  auto off = call("set_notifications_enabled", R"({"enabled":false})");
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(off.json, "false");
  EXPECT_EQ(stored(), "0");
  app_->run_posted();  // the overlay is hidden by the main loop
  EXPECT_FALSE(overlay().visible);
  EXPECT_THAT(events(), ElementsAre("notifications-enabled-changed false"));
  EXPECT_EQ(call("get_notifications_enabled").json, "false");

  auto on = call("set_notifications_enabled", R"({"enabled":true})");
  EXPECT_EQ(on.json, "true");
  EXPECT_EQ(stored(), "1");
  // Switching on shows nothing by itself; the next raise does.
  EXPECT_FALSE(overlay().visible);
  EXPECT_THAT(events(), ElementsAre("notifications-enabled-changed false", "notifications-enabled-changed true"));
}

TEST_F(NotificationCommands, AStoreErrorRejectsTheSwitchButNotTheRead) {
  // Without the table both the write and the read fail. The setter rejects and emits nothing, so
  // no window hears of a change that was not stored; the getter falls back to true.
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(
      *store_, [](storage::Connection& c) { return c.execute_batch("DROP TABLE meta"); }));
  auto set = call("set_notifications_enabled", R"({"enabled":false})");
  EXPECT_FALSE(set.ok);
  EXPECT_THAT(set.json, HasSubstr("sqlite error: "));
  EXPECT_THAT(events(), IsEmpty());

  auto got = call("get_notifications_enabled");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.json, "true");
}

TEST_F(NotificationCommands, TheOverlayFollowsTheViewsCountWhateverTheSetting) {
  ASSERT_TRUE(call("set_notifications_enabled", R"({"enabled":false})").ok);
  auto three = call("sync_notification_overlay", R"({"count":3,"height":null})");
  EXPECT_TRUE(three.ok);
  EXPECT_EQ(three.json, "null");
  // Three toasts with a null height give 328 by 438. The offsets below are that size plus 16 on
  // each axis (328 + 16 = 344, 438 + 16 = 454), which puts the top left corner at 936, 346 and
  // leaves 16 free at the right and bottom.
  EXPECT_EQ(overlay().size, (platform::LogicalSize{328, 438}));
  EXPECT_EQ(overlay().position, (platform::PhysicalPosition{1280 - 344, 800 - 454}));
  EXPECT_TRUE(overlay().visible);

  // A height sent by the view replaces the one derived from the count.
  EXPECT_TRUE(call("sync_notification_overlay", R"({"count":2,"height":570})").ok);
  EXPECT_EQ(overlay().size.height, 570);

  // A count of 0 hides the overlay even with a height, and at once: unlike the hide after
  // switching off, it needs no run_posted().
  EXPECT_TRUE(call("sync_notification_overlay", R"({"count":0,"height":570})").ok);
  EXPECT_FALSE(overlay().visible);

  overlay().fail["show"] = "no display";
  auto failed = call("sync_notification_overlay", R"({"count":1})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("toast show: no display")");
}

TEST_F(NotificationCommands, BadArgumentsAreRejectedBeforeAnyWindowWork) {
  // 4294967296 is 2^32, one more than an unsigned 32-bit number holds. A negative number, a
  // fraction and a string are refused too, not rounded or converted.
  const char* cases[] = {
      R"({})",
      R"({"count":-1})",
      R"({"count":4294967296})",
      R"({"count":1.5})",
      R"({"count":"2"})",
      R"({"count":1,"height":"tall"})",
  };
  for (const char* args : cases) {
    auto r = call("sync_notification_overlay", args);
    EXPECT_FALSE(r.ok) << args;
  }
  EXPECT_FALSE(call("open_notification_detail", R"({"remotePort":65536})").ok);
  EXPECT_FALSE(call("set_notifications_enabled", R"({"enabled":"no"})").ok);
  EXPECT_THAT(overlay().ops, IsEmpty());
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(NotificationCommands, OpeningADetailBringsTheMainWindowForwardAndPassesTheValuesOn) {
  auto& main = *app_->window("main");
  main.visible = false;
  main.minimized = true;

  auto none = call("open_notification_detail", R"({})");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, "null");
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);
  // ElementsAre also fixes the order: the window is restored and shown before it is given the
  // focus.
  EXPECT_THAT(main.ops, ElementsAre("unminimize", "show", "set_focus"));

  // The unknown key "extra" is accepted but not passed on, and missing fields go out as explicit
  // nulls, so both payloads below have the same seven keys.
  ASSERT_TRUE(call("open_notification_detail",
                   R"({"alertId":"conn:7","askId":null,"connectionId":"c7","processName":"tool.exe",)"
                   R"("remoteIp":"192.0.2.1","remotePort":443,"domain":"example.test","extra":1})")
                  .ok);
  EXPECT_THAT(events(),
              ElementsAre("open-notification-detail "
                          R"({"alertId":null,"askId":null,"connectionId":null,"processName":null,)"
                          R"("remoteIp":null,"remotePort":null,"domain":null})",
                          "open-notification-detail "
                          R"({"alertId":"conn:7","askId":null,"connectionId":"c7","processName":"tool.exe",)"
                          R"("remoteIp":"192.0.2.1","remotePort":443,"domain":"example.test"})"));
}

}  // namespace
}  // namespace pelvorn::commands
