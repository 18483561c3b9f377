/*
 * Exercises a firewall whose rules live in a JSON file and can be reached two ways: through a
 * typed api and through a shell that takes netsh argument lists. Both work on the same table, so
 * the fixture tests often change it on one side and check it on the other, or plant files on disk
 * and expect a refusal. A batch holds back the changes of both sides until its commit. The table
 * reader is also tested on plain text, and the last tests run real child processes through the
 * command runner.
 */
#include "platform/linux/firewall_standin.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "support/temp_dir.hpp"

namespace pelvorn::platform::linux_standin {
namespace {

using pelvorn::testing::TempDir;

class FirewallStandin : public ::testing::Test {
 protected:
  TempDir dir_;
  // The path is built from dir_ and the firewall from the path, so the three must stay declared in
  // this order. The var folder does not exist yet: a test that plants a file creates it first,
  // while a write through the firewall creates it by itself.
  std::filesystem::path file_ = dir_ / "var" / "firewall-rules.json";
  SystemFirewall fw_ = standin_firewall(file_);

  // A command the tool refuses is still a completed run, with exit code 1 and its message on
  // stdout. The result holds an error only when there is no run to report.
  CapturedOutput netsh(std::vector<std::string> args) {
    auto out = fw_.shell->run(args);
    EXPECT_TRUE(out);
    return *out;
  }
};

ProgramRule program_rule(std::string name, std::string app) {
  ProgramRule r;
  r.name = std::move(name);
  r.application = std::move(app);
  r.description = "d";
  r.grouping = "Pelvorn";
  return r;
}

TEST_F(FirewallStandin, RuleWrittenThroughTheApiIsSeenByTheShellAndBack) {
  ASSERT_TRUE(fw_.api->add_or_update_program_rule(program_rule("Pelvorn-a-out", "/usr/bin/a")));
  auto shown = netsh({"advfirewall", "firewall", "show", "rule", "name=Pelvorn-a-out"});
  EXPECT_EQ(shown.exit_code, 0u);
  EXPECT_NE(shown.stdout_bytes.find("Rule Name:"), std::string::npos);
  EXPECT_NE(shown.stdout_bytes.find("/usr/bin/a"), std::string::npos);

  // Each argument is one list item, so the space in the program path needs no quotes.
  auto added = netsh({"advfirewall", "firewall", "add", "rule", "name=Pelvorn-b-in", "dir=in", "action=block",
                      "program=/usr/bin/b c", "enable=yes", "profile=any"});
  EXPECT_EQ(added.exit_code, 0u);
  // Two answers are nested here: the outer one tells whether the table could be read, the inner
  // one whether the rule is in it.
  EXPECT_TRUE(*fw_.api->find_rule("Pelvorn-b-in"));
  EXPECT_EQ(*fw_.api->list_rule_names(), (std::vector<std::string>{"Pelvorn-a-out", "Pelvorn-b-in"}));
}

TEST_F(FirewallStandin, AddOrUpdateReplacesInPlaceWhileTheShellAddsDuplicates) {
  ASSERT_TRUE(fw_.api->add_or_update_program_rule(program_rule("x", "/a")));
  ASSERT_TRUE(fw_.api->add_or_update_program_rule(program_rule("x", "/b")));
  EXPECT_EQ(fw_.api->list_rule_names()->size(), 1u);
  // A name is no unique key for the shell. The api's second call replaced its rule and left 1,
  // this add makes it 2, and the delete by name below takes both.
  netsh({"advfirewall", "firewall", "add", "rule", "name=x", "dir=out", "action=allow"});
  EXPECT_EQ(fw_.api->list_rule_names()->size(), 2u);
  auto deleted = netsh({"advfirewall", "firewall", "delete", "rule", "name=x"});
  EXPECT_EQ(deleted.exit_code, 0u);
  EXPECT_NE(deleted.stdout_bytes.find("Deleted 2 rule(s)."), std::string::npos);
  EXPECT_TRUE(fw_.api->list_rule_names()->empty());
}

TEST_F(FirewallStandin, MissingRulesAndBadCommandsFailLikeTheRealTool) {
  struct Case {
    std::vector<std::string> args;
    std::string expected_output;
  };
  const Case cases[] = {
      {{"advfirewall", "firewall", "show", "rule", "name=none"}, "No rules match the specified criteria."},
      {{"advfirewall", "firewall", "delete", "rule", "name=none"}, "No rules match the specified criteria."},
      {{"advfirewall", "firewall", "add", "rule", "name=n", "dir=sideways", "action=allow"}, "not valid"},
      {{"advfirewall", "firewall", "add", "rule", "dir=in", "action=allow"}, "'name'"},
      {{"interface", "show"}, "was not found"},
  };
  for (const auto& c : cases) {
    auto out = netsh(c.args);
    EXPECT_EQ(out.exit_code, 1u) << c.args.back();
    EXPECT_NE(out.stdout_bytes.find(c.expected_output), std::string::npos) << out.stdout_bytes;
  }
  // For the api a missing rule is a plain "no" and not an error, unlike the exit code 1 of the
  // shell.
  EXPECT_FALSE(*fw_.api->find_rule("none"));
}

TEST_F(FirewallStandin, UnreadableTableIsAnErrorNotAnEmptyFirewall) {
  std::filesystem::create_directories(file_.parent_path());
  // If broken text were read as an empty table, the next add would store a table with just its own
  // rule and lose the rest. So the add must fail as well as the listing.
  std::ofstream(file_) << "{ not json";
  EXPECT_FALSE(fw_.api->list_rule_names());
  EXPECT_FALSE(fw_.api->add_or_update_program_rule(program_rule("x", "/a")));
  auto out = netsh({"advfirewall", "firewall", "show", "rule", "name=all"});
  EXPECT_EQ(out.exit_code, 1u);
}

// The table and the kept names sit in a folder only root writes, but what
// stands there is read only when it is a plain file of a sane size: a FIFO
// would hold the helper's sync (and every request behind it) for good, a
// link to a device would be read without end.
TEST_F(FirewallStandin, OnlyARegularFileOfBoundedSizeIsReadAsTheTableOrTheNames) {
  // The kept names stand beside the table under the same stem: firewall-rules.json gives
  // firewall-rules.names.
  const auto names = std::filesystem::path(file_).replace_extension(".names");
  std::filesystem::create_directories(file_.parent_path());
  const auto regular = dir_ / "regular";
  // The link's target is a valid table, so that case can fail only because of the link itself.
  std::ofstream(regular) << R"({"rules":[]})";
  // Starts the file with a well-formed name and then stretches it to limit + 1 bytes, which tests
  // the first size that must be refused without writing that much data.
  const auto oversized = [](std::size_t limit) {
    return [limit](const std::filesystem::path& at) {
      std::ofstream(at) << "Pelvorn-x\n";
      std::filesystem::resize_file(at, limit + 1);
    };
  };
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant_table, plant_names;
    // Left empty for the size case, because the two files have different limits and each message
    // must name its own.
    std::string why;
  };
  const auto fifo = [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  const auto link_to = [](std::filesystem::path target) {
    return [target](const std::filesystem::path& at) { std::filesystem::create_symlink(target, at); };
  };
  const auto folder = [](const std::filesystem::path& at) { std::filesystem::create_directory(at); };
  const Case cases[] = {
      {"a FIFO", fifo, fifo, "is not a regular file"},
      {"a link to /dev/zero", link_to("/dev/zero"), link_to("/dev/zero"), "is not a regular file"},
      {"a link to a regular file", link_to(regular), link_to(regular), "is not a regular file"},
      {"a folder", folder, folder, "is not a regular file"},
      {"one byte past the limit", oversized(kRuleTableLimit), oversized(kWrittenNamesLimit), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears whatever the previous case planted, a folder included. A link is removed without
    // touching its target, so the regular file outlives its case.
    std::filesystem::remove_all(file_);
    std::filesystem::remove_all(names);
    c.plant_table(file_);
    c.plant_names(names);
    const auto table_why = c.why.empty() ? "is larger than " + std::to_string(kRuleTableLimit) + " bytes" : c.why;
    const auto names_why = c.why.empty() ? "is larger than " + std::to_string(kWrittenNamesLimit) + " bytes" : c.why;
    auto listed = fw_.api->list_rule_names();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "cannot read " + file_.string() + ": " + table_why);
    auto kept = fw_.written_names->load();
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "cannot read " + names.string() + ": " + names_why);
  }
  // Within the limits, and absent, they read as before.
  std::filesystem::remove_all(file_);
  std::filesystem::remove_all(names);
  // An absent file is an empty list and not an error, so a first use needs no setup.
  EXPECT_EQ(fw_.written_names->load(), std::vector<std::string>{});
  EXPECT_EQ(fw_.api->list_rule_names(), std::vector<std::string>{});
  // The blank line is skipped, and the last name counts although no newline ends it.
  std::ofstream(names) << "Pelvorn-a\n\nPelvorn-b";
  EXPECT_EQ(fw_.written_names->load(), (std::vector<std::string>{"Pelvorn-a", "Pelvorn-b"}));
}

TEST(RuleTableReader, RefusesWronglyTypedTablesWithTheReason) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const std::string rule = R"("name":"Pelvorn-a")";
  // Only the name is required; other keys may be left out but are not converted when their type is
  // wrong. Rules are counted from 1 in the messages, so a good first rule and a bad second one
  // give "rule 2". For profiles, 4294967295 is the largest 32-bit value and is read, while
  // 4294967296 and -1 fall just outside the range.
  const Case cases[] = {
      {"", ""},
      {R"({"rules":[]})", ""},
      {R"({"rules":[{)" + rule + R"(,"application":null,"profiles":4294967295}]})", ""},
      {"{ not json", "t.json is not a rule table: not JSON"},
      {"[]", "t.json is not a rule table: no \"rules\" list"},
      {R"({"rules":{}})", "t.json is not a rule table: no \"rules\" list"},
      {R"({"rules":[7]})", "t.json is not a rule table: rule 1: not an object"},
      {R"({"rules":[{"name":3}]})", "t.json is not a rule table: rule 1: no text \"name\""},
      {R"({"rules":[{)" + rule + R"(},{)" + rule + R"(,"enabled":"yes"}]})",
       "t.json is not a rule table: rule 2: \"enabled\" is not true or false"},
      {R"({"rules":[{)" + rule + R"(,"profiles":"all"}]})",
       "t.json is not a rule table: rule 1: \"profiles\" is not a number from 0 to 4294967295"},
      {R"({"rules":[{)" + rule + R"(,"profiles":-1}]})",
       "t.json is not a rule table: rule 1: \"profiles\" is not a number from 0 to 4294967295"},
      {R"({"rules":[{)" + rule + R"(,"profiles":4294967296}]})",
       "t.json is not a rule table: rule 1: \"profiles\" is not a number from 0 to 4294967295"},
      {R"({"rules":[{)" + rule + R"(,"direction":"up"}]})",
       "t.json is not a rule table: rule 1: \"direction\" is not \"in\" or \"out\""},
      {R"({"rules":[{)" + rule + R"(,"action":1}]})",
       "t.json is not a rule table: rule 1: \"action\" is not \"allow\" or \"block\""},
      {R"({"rules":[{)" + rule + R"(,"application":5}]})",
       "t.json is not a rule table: rule 1: \"application\" is not a text or null"},
      {R"({"rules":[{)" + rule + R"(,"description":[]}]})",
       "t.json is not a rule table: rule 1: \"description\" is not a text"},
      {R"({"rules":[{)" + rule + R"(,"grouping":false}]})",
       "t.json is not a rule table: rule 1: \"grouping\" is not a text"},
  };
  for (const auto& c : cases) {
    auto read = parse_rule_table(c.text, "t.json");
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(RuleTableReader, ReadsBackWhatItWrites) {
  // The two rules differ in name, application, direction, verdict and enabled flag. A field lost
  // on the way and filled with a default could match one of them at most.
  const std::vector<StoredRule> rules = {
      {"Pelvorn-a-out", "d", "/usr/bin/a", RuleDirection::Out, RuleVerdict::Block, true, "Pelvorn", kAllFirewallProfiles},
      {"Pelvorn-lockdown", "", std::nullopt, RuleDirection::In, RuleVerdict::Allow, false, "", 0},
  };
  auto back = parse_rule_table(rule_table_text(rules), "t.json");
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 2u);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ((*back)[i].name, rules[i].name);
    EXPECT_EQ((*back)[i].application, rules[i].application);
    EXPECT_EQ((*back)[i].direction, rules[i].direction);
    EXPECT_EQ((*back)[i].action, rules[i].action);
    EXPECT_EQ((*back)[i].enabled, rules[i].enabled);
    EXPECT_EQ((*back)[i].profiles, rules[i].profiles);
  }
}

TEST_F(FirewallStandin, BatchLoadsOnceWritesOnceAndLeavesNoTemporaryFiles) {
  ASSERT_TRUE(fw_.api->add_or_update_program_rule(program_rule("old", "/a")));
  // With the mask at 0, a file created with the usual defaults would end up as 0666, so the 0644
  // expected below has to come from a mode set on purpose. The folder was already made by the add
  // above.
  const mode_t old_mask = ::umask(0);
  {
    auto batch = fw_.begin_batch();
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_TRUE(fw_.api->remove_rule("old"));
    ASSERT_TRUE(fw_.api->add_or_update_program_rule(program_rule("new", "/b")));
    netsh({"advfirewall", "firewall", "add", "rule", "name=shell", "dir=in", "action=allow"});
    // Inside the batch, reads answer from the pending changes, although the file read next still
    // holds the old table.
    EXPECT_TRUE(*fw_.api->find_rule("new"));
    std::ifstream in(file_);
    std::stringstream before;
    before << in.rdbuf();
    EXPECT_NE(before.str().find("\"old\""), std::string::npos) << "nothing stored before the commit";
    ASSERT_TRUE((*batch)->commit());
  }
  ::umask(old_mask);
  // A second firewall on the same path knows nothing of the batch, so it shows what was really
  // stored.
  SystemFirewall fresh = standin_firewall(file_);
  EXPECT_EQ(*fresh.api->list_rule_names(), (std::vector<std::string>{"new", "shell"}));
  struct stat st{};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "whatever the umask";
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((file_.string() + ".lock").c_str(), &st), 0);
  // The lock file stays after use, which is why the folder holds 2 entries below.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file_.parent_path())) ++entries;
  EXPECT_EQ(entries, 2u) << "the table and its lock";

  // A batch that is not committed stores nothing.
  {
    // Leaving the block without a commit drops the removal, so a fresh firewall still finds the
    // rule.
    auto batch = fw_.begin_batch();
    ASSERT_TRUE(batch);
    ASSERT_TRUE(fw_.api->remove_rule("new"));
  }
  EXPECT_TRUE(*standin_firewall(file_).api->find_rule("new"));
}

TEST_F(FirewallStandin, ABadTableCannotStartABatchAndStaysAsItWas) {
  std::filesystem::create_directories(file_.parent_path());
  // This is valid JSON with one wrongly typed field. Both the batch and the single add refuse it,
  // since rewriting a table that was not fully understood could lose rules.
  std::ofstream(file_) << R"({"rules":[{"name":"x","enabled":"yes"}]})";
  auto batch = fw_.begin_batch();
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error(), file_.string() + " is not a rule table: rule 1: \"enabled\" is not true or false");
  EXPECT_FALSE(fw_.api->add_or_update_program_rule(program_rule("y", "/a")));
}

TEST_F(FirewallStandin, ReplacingTheTableNeverFollowsALink) {
  std::filesystem::create_directories(file_.parent_path());
  const auto target = dir_ / "elsewhere";
  std::ofstream(target) << "keep";
  // The old fixed temporary name, planted as a link.
  std::filesystem::create_symlink(target, file_.string() + ".tmp");
  // A write that opened the planted name and followed it would put the rules into the target, and
  // "keep" would be gone.
  ASSERT_TRUE(fw_.api->add_or_update_program_rule(program_rule("x", "/a")));
  std::ifstream in(target);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "keep");
  EXPECT_TRUE(*fw_.api->find_rule("x"));
}

TEST(CommandRunner, CapturesBothStreamsAndTheExitCode) {
  // A nonzero exit code is still a successful run that hands over both streams; only a program
  // that cannot be started gives an error.
  auto out = system_command_runner().run("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "out");
  EXPECT_EQ(out->stderr_bytes, "err");
  EXPECT_EQ(out->exit_code, 3u);
  EXPECT_FALSE(system_command_runner().run("/nonexistent/tool", {}));
}

// A tool that hangs is stopped at its limit and the run fails with the
// reason; one that keeps its output open after its own end counts too.
TEST(CommandRunner, AChildPastItsLimitIsStoppedAndReported) {
  // The first script keeps its output open, so the limit must cover the wait for output. The
  // second closes it at once, so the reader sees the end straight away and the limit must also
  // cover the wait for the process itself.
  const std::pair<const char*, const char*> cases[] = {
      {"hangs", "sleep 600"},
      {"closes its output and hangs", "exec >/dev/null 2>&1; sleep 600"},
  };
  for (const auto& [what, script] : cases) {
    auto out = system_command_runner().run("/bin/sh", {"-c", script}, std::chrono::milliseconds(200));
    ASSERT_FALSE(out) << what;
    // The message names the tool by its file name, sh, and not by the full path.
    EXPECT_EQ(out.error(), "sh did not finish within 200 ms") << what;
  }
  auto quick = system_command_runner().run("/bin/sh", {"-c", "printf done"}, std::chrono::milliseconds(60000));
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(quick->stdout_bytes, "done");
}

}  // namespace
}  // namespace pelvorn::platform::linux_standin
