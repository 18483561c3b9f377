// The widget commands through the handler, with an autostart entry kept in
// memory and widget threads that run at once on the test's thread.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "fakes/fake_autostart.hpp"
#include "json_fields.hpp"
#include "storage/raw_access.hpp"
#include "widgets/widget_board.hpp"
#include "widgets/widget_settings.hpp"

namespace pelvorn::commands {
namespace {

using pelvorn::testing::FakeAutostartEntry;
using Strings = std::vector<std::string>;

// Fixture that joins the widget commands to an in-memory autostart entry and collects printed
// lines in lines_. Widget thread bodies run inside the call and sleeping returns at once, but
// window work is only posted: it takes effect when a test calls app_->run_posted().
class WidgetCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
    // The widget board setup reads and registers.
    auto board = widgets::WidgetBoard::load(*store_);
    ASSERT_TRUE(board);
    app_->state().manage(std::string(widgets::kWidgetBoardState), *board);
    MachineServices machine;
    machine.autostart = &autostart_;
    machine.widget_threads = {
        .start_thread =
            [](std::string_view, std::function<void()> body) {
              body();
              return true;
            },
        .sleep = [](std::chrono::milliseconds) {},
        .print = [this](std::string_view line) { lines_.emplace_back(line); },
    };
    handler_.use_machine_services(std::move(machine));
  }

  // An empty result means the key is not stored. The dereference takes the read itself to have
  // worked, so call this only while the meta table exists.
  std::optional<std::string> meta(std::string_view key) { return *storage::get_meta(*store_, key); }

  // Declared before autostart_, whose initializer copies this pointer: members are initialized in
  // declaration order. Tests use it to inspect or change the entry without going through a
  // command.
  std::shared_ptr<FakeAutostartEntry> entry_ = std::make_shared<FakeAutostartEntry>();
  autostart::Autostart autostart_{entry_, [] { return std::filesystem::path("/opt/pelvorn/pelvorn"); },
                                  [](std::string_view) {}};
  Strings lines_;
};

TEST_F(WidgetCommands, AFreshStoreListsTheTenWidgetsOffAtTheirDefaultPlaces) {
  auto r = call("list_desktop_widgets");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_TRUE(r.json.starts_with("{\"widgets\":[{\"id\":\"traffic\",\"enabled\":false,\"x\":40.0")) << r.json;
  // The order of the list is fixed, and a later test relies on it when it takes index 1 for graph.
  EXPECT_EQ(field_values(r.json, "id"),
            (Strings{"\"traffic\"", "\"graph\"", "\"apps\"", "\"network\"", "\"security\"", "\"system\"", "\"dns\"",
                     "\"alerts\"", "\"worldmap\"", "\"ipglobe\""}));
  EXPECT_EQ(field_values(r.json, "enabled"), Strings(10, "false"));
  EXPECT_EQ(field_values(r.json, "y"), (Strings{"40.0", "40.0", "310.0", "360.0", "40.0", "340.0", "640.0", "640.0", "620.0", "900.0"}));
}

TEST_F(WidgetCommands, EnablingTakesATrimmedIdInAnyCaseAndShowsTheWindow) {
  auto r = call("set_desktop_widget_enabled", R"({"id":" Traffic ","enabled":true})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json,
            R"({"id":"traffic","enabled":true,"x":40.0,"y":40.0,"width":364.0,"height":238.0,"title":"Pelvorn · Traffic"})");
  EXPECT_EQ(meta("widget_traffic_enabled"), "1");
  const auto events = app_->emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "desktop-widgets-changed");
  EXPECT_EQ(events[0].payload, r.json);

  // The window is made by posted work, so it is looked up only after that has run.
  app_->run_posted();
  auto w = app_->window("widget-traffic");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);

  ASSERT_TRUE(call("set_desktop_widget_enabled", R"({"id":"traffic","enabled":false})").ok);
  app_->run_posted();
  EXPECT_EQ(w->close_requests, 1);
  EXPECT_EQ(meta("widget_traffic_enabled"), "0");
}

TEST_F(WidgetCommands, AnIdOfNoKindIsRefusedAsGivenAndChangesNothing) {
  for (const char* id : {"clock", " Clock ", ""}) {
    auto r = call("set_desktop_widget_enabled", std::string(R"({"enabled":true,"id":")") + id + "\"}");
    EXPECT_FALSE(r.ok);
    // The id is echoed as it was sent, with its blanks and capitals, not in the trimmed lower-case
    // form used for matching.
    EXPECT_EQ(r.json, std::string("\"unknown widget id: ") + id + "\"");
    auto s = call("save_desktop_widget_position", std::string(R"({"x":1,"y":2,"id":")") + id + "\"}");
    EXPECT_EQ(s.json, r.json);
  }
  // No event and no autostart access, not even a read: an unknown id must be refused before any
  // side effect.
  EXPECT_TRUE(app_->emitted().empty());
  EXPECT_TRUE(entry_->ops.empty());
  auto list = call("list_desktop_widgets");
  EXPECT_EQ(field_values(list.json, "enabled"), Strings(10, "false"));
  EXPECT_EQ(field_values(list.json, "x")[0], "40.0");
}

TEST_F(WidgetCommands, EnablingSwitchesAutostartOnOnlyWhenNoEntryExists) {
  ASSERT_TRUE(call("set_desktop_widget_enabled", R"({"id":"dns","enabled":true})").ok);
  ASSERT_TRUE(entry_->value);
  EXPECT_EQ(*entry_->value, platform::autostart_command("/opt/pelvorn/pelvorn"));
  EXPECT_EQ(meta(autostart::kEnabledKey), "1");
  EXPECT_EQ(meta(autostart::kConfiguredKey), "1");

  // An entry exists (whatever it points at): enabling again, or disabling,
  // writes nothing.
  entry_->value = "\"/elsewhere/pelvorn\" --tray";
  entry_->ops.clear();
  ASSERT_TRUE(call("set_desktop_widget_enabled", R"({"id":"apps","enabled":true})").ok);
  // Enabling looks at the entry and stops there, since one exists, even though it names another
  // program path.
  EXPECT_EQ(entry_->ops, Strings{"read"});
  entry_->ops.clear();
  ASSERT_TRUE(call("set_desktop_widget_enabled", R"({"id":"apps","enabled":false})").ok);
  // Disabling does not even read the entry.
  EXPECT_TRUE(entry_->ops.empty());
  EXPECT_EQ(*entry_->value, "\"/elsewhere/pelvorn\" --tray");
}

TEST_F(WidgetCommands, AFailedAutostartIsReportedButTheWidgetIsStillOn) {
  // Makes the entry's write fail. The autostart key must then stay unset, while the widget's own
  // key is stored and the failure goes to a printed line instead of the answer.
  entry_->fail["write"] = "access denied";
  auto r = call("set_desktop_widget_enabled", R"({"id":"alerts","enabled":true})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(meta("widget_alerts_enabled"), "1");
  EXPECT_EQ(meta(autostart::kEnabledKey), std::nullopt);
  EXPECT_EQ(lines_, Strings{"Pelvorn: widget enable could not set autostart (access denied)"});
}

TEST_F(WidgetCommands, ASavedPositionIsRoundedToOneDecimalAndListed) {
  auto r = call("save_desktop_widget_position", R"({"id":"graph","x":1234.56,"y":-20.26})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  // 1234.56 becomes 1234.6 and -20.26 becomes -20.3, so the value goes to the nearest tenth and is
  // not cut off. The stored text is already rounded.
  EXPECT_EQ(meta("widget_graph_x"), "1234.6");
  auto list = call("list_desktop_widgets");
  EXPECT_EQ(field_values(list.json, "x")[1], "1234.6");
  EXPECT_EQ(field_values(list.json, "y")[1], "-20.3");
  EXPECT_FALSE(app_->window("widget-graph")) << "saving moves no window";
}

TEST_F(WidgetCommands, APositionOffEveryDesktopIsRefusedAndNothingIsStored) {
  // Each pair breaks the range -32768 to 32767 in one coordinate only. The good one must not be
  // stored either, or the widget would end up with half a position.
  for (const char* xy : {R"("x":1e300,"y":5)", R"("x":5,"y":-1e300)", R"("x":32768,"y":0)", R"("x":0,"y":-32769)",
                         R"("x":1.7976931348623157e308,"y":0)"}) {
    auto r = call("save_desktop_widget_position", std::string(R"({"id":"graph",)") + xy + "}");
    EXPECT_FALSE(r.ok) << xy;
    EXPECT_EQ(r.json, "\"widget position out of the desktop's range\"") << xy;
    EXPECT_EQ(meta("widget_graph_x"), std::nullopt) << xy;
    EXPECT_EQ(meta("widget_graph_y"), std::nullopt) << xy;
  }
  // Both ends of the range are themselves allowed.
  ASSERT_TRUE(call("save_desktop_widget_position", R"({"id":"graph","x":32767,"y":-32768})").ok);
  EXPECT_EQ(meta("widget_graph_x"), "32767.0");
  EXPECT_EQ(meta("widget_graph_y"), "-32768.0");
}

TEST_F(WidgetCommands, StoreFailuresAndBadArgumentsAreRejected) {
  // Refused while the arguments are decoded: a number in quotes is no number, and enabled is
  // required.
  EXPECT_FALSE(call("save_desktop_widget_position", R"({"id":"graph","x":"1","y":2})").ok);
  EXPECT_FALSE(call("set_desktop_widget_enabled", R"({"id":"graph"})").ok);
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(
      *store_, [](storage::Connection& c) { return c.execute_batch("DROP TABLE meta"); }));
  // The first pair is spelled out so that the list's element type can be deduced; the braced ones
  // after it convert to that type.
  for (auto [name, args] : {std::pair{"list_desktop_widgets", "{}"},
                            {"set_desktop_widget_enabled", R"({"id":"graph","enabled":true})"},
                            {"save_desktop_widget_position", R"({"id":"graph","x":1,"y":2})"}}) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_TRUE(r.json.starts_with("\"sqlite error: ")) << name << ": " << r.json;
  }
  // The change event must follow a successful write, so a failed one sends nothing.
  EXPECT_TRUE(app_->emitted().empty());
}

}  // namespace
}  // namespace pelvorn::commands
