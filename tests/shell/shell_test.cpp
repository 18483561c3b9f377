/*
 * Checks the answer-once handle for invokes, the registry of shared objects, and the text helpers
 * for command keys, openable addresses and content types. The responder tests take a handle from a
 * ReplyLog, answer or drop it, and then read the replies that reached the log. The other tests
 * need no fixture and share no state.
 */
#include "shell/shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_shell.hpp"

namespace pelvorn::platform {
namespace {

using pelvorn::testing::ReplyLog;

TEST(Responder, AnswersExactlyOnceWhateverHappensLater) {
  ReplyLog log;
  {
    Responder r = log.responder();
    // Copies share one answered state: the resolve through the copy makes r answered too, so the
    // later calls through r add no reply.
    Responder copy = r;
    EXPECT_FALSE(r.answered());
    copy.resolve("42");
    r.reject_text("too late");
    r.resolve("43");
    EXPECT_TRUE(r.answered());
  }
  // Both handles are gone by now, so a single reply also shows that destroying an answered
  // responder sends no drop rejection.
  ASSERT_EQ(log.replies().size(), 1u);
  EXPECT_TRUE(log.replies()[0].ok);
  EXPECT_EQ(log.replies()[0].json, "42");
}

TEST(Responder, RejectsATextAsAJsonString) {
  ReplyLog log;
  log.responder().reject_text("Command \"x\" not found\n");
  ASSERT_EQ(log.replies().size(), 1u);
  EXPECT_FALSE(log.replies()[0].ok);
  EXPECT_EQ(log.replies()[0].json, R"("Command \"x\" not found\n")");
}

TEST(Responder, AnInvokeDroppedUnansweredIsRejected) {
  ReplyLog log;
  { Responder r = log.responder(); }
  ASSERT_EQ(log.replies().size(), 1u);
  EXPECT_FALSE(log.replies()[0].ok);
  EXPECT_EQ(log.replies()[0].json, "\"invoke dropped without an answer\"");
}

TEST(Responder, CanBeAnsweredFromAnotherThread) {
  ReplyLog log;
  Responder r = log.responder();
  // The join makes sure the reply has arrived before the log is read.
  std::thread([r] { r.resolve("null"); }).join();
  ASSERT_EQ(log.replies().size(), 1u);
  EXPECT_TRUE(log.replies()[0].ok);
}

TEST(StateRegistry, FindsObjectsByNameAndTypeAndKeepsTheFirst) {
  struct Db {
    int id;
  };
  struct Other {};
  StateRegistry reg;
  auto first = std::make_shared<Db>(Db{1});
  EXPECT_TRUE(reg.manage("db", first));
  // A taken name is refused and the first object stays; the pointer comparison below would notice
  // a replacement.
  EXPECT_FALSE(reg.manage("db", std::make_shared<Db>(Db{2})));
  EXPECT_EQ(reg.get<Db>("db"), first);
  // A name held under another type gives null, just as an unknown name does.
  EXPECT_EQ(reg.get<Other>("db"), nullptr);
  EXPECT_EQ(reg.get<Db>("sampler"), nullptr);
  EXPECT_TRUE(reg.put("sampler", StateRegistry::Entry::of(std::make_shared<Other>())));
  EXPECT_NE(reg.get<Other>("sampler"), nullptr);
  EXPECT_TRUE(reg.contains("sampler"));
}

TEST(ShellCommands, KeysSplitIntoFamilyAndCommand) {
  auto k = parse_shell_command("plugin:window|start_dragging");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->family, "window");
  EXPECT_EQ(k->command, "start_dragging");
  // The bad keys lack the prefix, the bar, the family or the command, or write the prefix in
  // another case.
  for (const char* bad : {"window|hide", "plugin:window", "plugin:|hide", "plugin:window|", "Plugin:window|hide",
                          "get_app_version", ""}) {
    EXPECT_FALSE(parse_shell_command(bad)) << bad;
  }
  // The name goes in untrimmed, hence the two spaces.
  EXPECT_EQ(command_not_found_text("greet "), "Command greet  not found");
}

TEST(ShellCommands, TheUrlOpenerTakesOnlyWebMailAndTelephoneAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // The scheme matches in either case, but a web address also needs its two slashes, which mail
  // and telephone addresses do without.
  for (const Case& c : std::initializer_list<Case>{
           {"https://example.org/a?b", true},
           {"http://example.org", true},
           {"HTTPS://example.org", true},
           {"mailto:someone@example.org", true},
           {"tel:+441234", true},
           {"file:///etc/passwd", false},
           {"ftp://example.org/", false},
           {"javascript:alert(1)", false},
           {"https:example.org", false},
           {"/home/user/file.txt", false},
           {"pelvorn://localhost/index.html", false},
           {"", false},
       }) {
    EXPECT_EQ(open_url_allowed(c.url), c.allowed) << c.url;
  }
}

TEST(ShellCommands, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-B3LsUPm2.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/geo/land-110m.json"), "application/json");
  EXPECT_EQ(content_type_for("/favicon.png"), "image/png");
  EXPECT_EQ(content_type_for("/vite.svg"), "image/svg+xml");
  // The dot belongs to the directory, so the file counts as having no extension.
  EXPECT_EQ(content_type_for("/dir.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace pelvorn::platform
