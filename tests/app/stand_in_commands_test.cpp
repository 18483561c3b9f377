/*
 * Checks the in-process command handler: which command names it claims, the JSON text it replies
 * with and how it words bad arguments. Every test goes through one helper, which sends a single
 * invoke with a reply log attached and turns the outcome into a plain value to compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run.hpp"
#include "fakes/fake_shell.hpp"

namespace pelvorn::app {
namespace {

using pelvorn::testing::ReplyLog;

struct Answer {
  bool handled;
  bool ok;
  std::string json;
};

Answer call(const std::string& command, const std::string& args) {
  ReplyLog log;
  bool handled = false;
  {
    // The inner block ends the invoke's life before the log is read, because an invoke nobody
    // answered sends its rejection when it is dropped.
    platform::Invoke invoke{command, args, "main", log.responder()};
    handled = stand_in_invoke_handler()(invoke);
  }
  const auto replies = log.replies();
  // An unhandled invoke keeps its reply text, so a test can still check the rejection.
  if (!handled) return {false, false, replies.empty() ? "" : replies[0].json};
  EXPECT_EQ(replies.size(), 1u) << command;
  return {true, !replies.empty() && replies[0].ok, replies.empty() ? "" : replies[0].json};
}

TEST(StandInCommands, AnswerTheVersionAndTheGreeting) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* json;
  };
  // The last column is encoded JSON, so the name "q" comes back with its quotes escaped. An empty
  // name is accepted, while null counts as a missing key.
  for (const Case& c : std::initializer_list<Case>{
           {"get_app_version", "{}", true, "\"0.1.2\""},
           {"greet", R"({"name":"Ada"})", true, "\"Pelvorn core online on windows. Hello, Ada!\""},
           {"greet", R"({"name":""})", true, "\"Pelvorn core online on windows. Hello, !\""},
           {"greet", R"({"limit":3,"name":"\"q\""})", true,
            R"("Pelvorn core online on windows. Hello, \"q\"!")"},
           {"greet", "{}", false, "\"command greet missing required key name\""},
           {"greet", R"({"name":null})", false, "\"command greet missing required key name\""},
       }) {
    const auto a = call(c.command, c.args);
    EXPECT_TRUE(a.handled) << c.command << " " << c.args;
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.json, c.json) << c.command << " " << c.args;
  }
  const auto wrong_type = call("greet", R"({"name":5})");
  EXPECT_FALSE(wrong_type.ok);
  EXPECT_THAT(wrong_type.json, ::testing::StartsWith("\"invalid args `name` for command `greet`: invalid type"));
}

TEST(StandInCommands, LeaveOtherNamesToTheShell) {
  for (const char* name : {"Greet", "greet ", "get_core_status", ""}) {
    const auto a = call(name, "{}");
    EXPECT_FALSE(a.handled) << name;
    // Unhandled invokes are the shell's to answer; dropped here, they are
    // rejected rather than left waiting.
    EXPECT_EQ(a.json, "\"invoke dropped without an answer\"");
  }
}

}  // namespace
}  // namespace pelvorn::app
