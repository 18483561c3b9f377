/*
 * Runs the autostart commands through a real CommandHandler and checks three things against each
 * other: the JSON answer, the desktop entry on disk and the choice kept in the store. The fixture
 * points the home and XDG folders at a temporary directory, opens a store there and registers it
 * with the fake app before attaching the handler. call() hands over an Invoke whose responder
 * fills a promise, then blocks on the future until the answer is there.
 */
#include <gtest/gtest.h>

#include <future>

#include "autostart/autostart.hpp"
#include "commands/dispatch.hpp"
#include "fakes/fake_shell.hpp"
#include "platform/autostart.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::commands {
namespace {

using pelvorn::testing::FakeApp;
using pelvorn::testing::ReplyLog;
using pelvorn::testing::ScopedEnv;
using pelvorn::testing::TempDir;

// The two commands against the user's real entry, in a throw-away home. The
// test program runs from the build tree, so it is a development build.
class AutostartCommands : public ::testing::Test {
 protected:
  AutostartCommands() {
    // entry_file() looks below this XDG_CONFIG_HOME, so the tests write and remove an entry here
    // and leave alone the one of whoever runs them.
    env.set("HOME", (dir / "home").string());
    env.set("XDG_CONFIG_HOME", (dir / "config").string());
    env.set("XDG_DATA_HOME", (dir / "data").string());
    store = *storage::open_database(dir / "pelvorn.db");
    app->state().manage<storage::Storage>(std::string(kDbState), store);
    handler.attach(app);
  }

  // Invokes and waits for the answer (the command thread gives it).
  ReplyLog::Reply call(std::string name, std::string args = "{}") {
    // Shared, because a promise cannot be copied and the responder needs it on another thread; it
    // can be filled only once, so a second answer to one invocation would throw.
    auto promise = std::make_shared<std::promise<ReplyLog::Reply>>();
    auto answer = promise->get_future();
    platform::Invoke invoke{std::move(name), std::move(args), "main",
                            platform::Responder([promise](bool ok, std::string json) {
                              promise->set_value({ok, std::move(json)});
                            })};
    EXPECT_TRUE(handler.handle(invoke));
    return answer.get();
  }
  std::optional<std::string> meta(std::string_view key) { return *storage::get_meta(*store, key); }
  std::filesystem::path entry_file() const { return dir / "config" / "autostart" / "pelvorn.desktop"; }

  // Members are destroyed in reverse order: the handler, app and store are gone before the
  // environment and the directory.
  TempDir dir;
  ScopedEnv env;
  storage::StorageHandle store;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  CommandHandler handler{std::make_shared<TaskRuntime>()};
};

TEST_F(AutostartCommands, GetAnswersFromTheEntryAndMendsTheChoice) {
  // The store says on while no entry exists: the answer follows the entry, and the stored key is
  // corrected to 0.
  ASSERT_TRUE(storage::upsert_meta(*store, autostart::kEnabledKey, "1"));
  auto r = call("get_autostart_enabled");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "false");
  EXPECT_EQ(meta(autostart::kEnabledKey), "0");

  ASSERT_TRUE(platform::make_autostart_entry()->write(platform::autostart_command("/opt/pelvorn/pelvorn")));
  r = call("get_autostart_enabled");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "true");
  EXPECT_EQ(meta(autostart::kEnabledKey), "1");
  EXPECT_EQ(meta(autostart::kConfiguredKey), "1");
}

TEST_F(AutostartCommands, SetOffRemovesTheEntryAndADevelopmentBuildCannotTurnItOn) {
  ASSERT_TRUE(platform::make_autostart_entry()->write(platform::autostart_command("/opt/pelvorn/pelvorn")));
  auto off = call("set_autostart_enabled", R"({"enabled":false})");
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(off.json, "false");
  EXPECT_FALSE(std::filesystem::exists(entry_file()));
  EXPECT_EQ(meta(autostart::kEnabledKey), "0");

  auto on = call("set_autostart_enabled", R"({"enabled":true})");
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.json, "\"" + std::string(autostart::kDevelopmentBuildRefusal) + "\"");
  EXPECT_FALSE(std::filesystem::exists(entry_file()));
  EXPECT_EQ(meta(autostart::kEnabledKey), "0") << "a refused change stores nothing";
}

}  // namespace
}  // namespace pelvorn::commands
