// The threat commands through the handler: scores computed afresh from the
// newest current connections, the order and filters of the list, the
// summary's counts and one connection's explanation with its signature.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "command_fixture.hpp"
#include "fakes/fake_signature_verifier.hpp"
#include "json_fields.hpp"
#include "platform/paths.hpp"
#include "signature/signature_service.hpp"
#include "storage/raw_access.hpp"
#include "storage/signature.hpp"

namespace pelvorn::commands {
namespace {

using Strings = std::vector<std::string>;

// Everything but the arguments is the same in each record, so a difference in score comes from the
// process, port, path or time that a test chose. Without a path the executable is unknown, which
// the scoring treats as a factor of its own.
ConnectionRecord connection(const std::string& id, std::int64_t timestamp, const std::string& process,
                            std::uint16_t port = 443, std::optional<std::string> path = std::nullopt) {
  ConnectionRecord r;
  r.id = id;
  r.timestamp = timestamp;
  r.pid = 7;
  r.process_name = process;
  r.executable_path = std::move(path);
  r.local_ip = "10.0.0.2";
  r.local_port = 50000;
  r.remote_ip = "203.0.113.5";
  r.remote_port = port;
  r.domain = "example.com";
  return r;
}

// Keeps the order of the reply, so index 0 is the score of the first listed connection.
std::vector<int> scores_of(const std::string& json) {
  std::vector<int> out;
  for (const auto& s : field_values(json, "score")) out.push_back(std::stoi(s));
  return out;
}

// The commands get a signature service of their own: the process-wide one
// is shared with every test in the process, and a monitor pass of another
// test (list_connections) starts its worker, which then takes the paths
// queued here while this test reads the queue, or finds it full of the
// machine's own executables.
class ThreatCommands : public CommandTest {
 protected:
  // The handler gets the address of signatures_, so queued paths can be read back from the same
  // object that the commands use.
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
    MachineServices machine;
    machine.signatures = &signatures_;
    handler_.use_machine_services(std::move(machine));
  }

  // Replaces the whole live snapshot: a connection left out of the records is no longer current.
  // The assertion is allowed here because the function returns void, but a failure leaves only
  // this helper and not the calling test.
  void snapshot(const std::vector<ConnectionRecord>& records) {
    ASSERT_TRUE(storage::replace_live_snapshot(*store_, records));
  }

  // An existing file whose signature the cache holds as `status`.
  std::string cached_file(const std::string& name, SignatureStatus status) {
    const std::string path = platform::path_text(dir_ / name);
    std::ofstream(dir_ / name) << "MZ";
    // The stamp is read after the file is written, because the cache row is stored with the file's
    // size and modification time. Writing to the file again would leave the row describing an
    // older state.
    const auto stamp = signature::read_file_stamp(path);
    EXPECT_TRUE(stamp);
    SignatureInfo info;
    info.path = path;
    info.status = status;
    info.checked_at = 1;
    EXPECT_TRUE(storage::put_cached_signature(*store_, info, stamp->size, stamp->modified_ms));
    return path;
  }

  // Reports a failed call together with its command and arguments, but still returns the reply, so
  // the caller's own checks run as well.
  std::string ok(const std::string& command, const std::string& args = "{}") {
    const auto r = call(command, args);
    EXPECT_TRUE(r.ok) << command << " " << args << ": " << r.json;
    return r.json;
  }

  // Declared before signatures_, which is built from it and destroyed first.
  testing::FakeSignatureVerifier verifier_;
  signature::SignatureService signatures_{verifier_};
};

// An id that matches nothing is a successful call with null, not an error.
TEST_F(ThreatCommands, NoConnectionsGiveZeroCountsAndAnEmptyList) {
  EXPECT_EQ(ok("get_threat_summary"),
            "{\"total\":0,\"safe\":0,\"low\":0,\"medium\":0,\"high\":0,\"critical\":0,\"topScore\":0}");
  EXPECT_EQ(ok("list_threat_assessments"), "[]");
  EXPECT_EQ(ok("explain_connection_threat", R"({"connectionId":"x"})"), "null");
}

TEST_F(ThreatCommands, ListIsHighestFirstThenByNameByteForByte) {
  // Newest first in the store: b.exe, then B.exe, then the risky one.
  snapshot({connection("b", 30, "b.exe"), connection("B", 20, "B.exe"), connection("risky", 10, "z.exe", 4444),
            connection("a", 5, "a.exe")});
  const auto list = ok("list_threat_assessments");
  // The risky connection leads on score although it is older than two of the others. The rest tie
  // and follow by name in byte order: B (0x42), a (0x61), b (0x62). Ignoring case would put a.exe
  // first, and ordering by time would put b.exe first.
  EXPECT_EQ(field_values(list, "connectionId"), (Strings{"\"risky\"", "\"B\"", "\"a\"", "\"b\""}));
  const auto scores = scores_of(list);
  ASSERT_EQ(scores.size(), 4u);
  EXPECT_GT(scores[0], scores[1]);
  // The list is sorted by score, so equal values at places 1 and 3 mean that place 2 is equal too.
  // Only then does the name decide their order.
  EXPECT_EQ(scores[1], scores[3]);

  // The summary counts the same assessments.
  const auto summary = ok("get_threat_summary");
  EXPECT_NE(summary.find("\"total\":4,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"topScore\":" + std::to_string(scores[0]) + "}"), std::string::npos) << summary;
  int levels = 0;
  for (const char* level : {"safe", "low", "medium", "high", "critical"}) {
    levels += std::stoi(field_values(summary, level).at(0));
  }
  // The five level counts add up to the total, so each connection falls into exactly one level.
  EXPECT_EQ(levels, 4);
}

TEST_F(ThreatCommands, MinScoreKeepsScoresAtOrAboveIt) {
  snapshot({connection("low", 30, "b.exe"), connection("risky", 10, "z.exe", 4444)});
  const auto scores = scores_of(ok("list_threat_assessments"));
  ASSERT_EQ(scores.size(), 2u);
  // The thresholds are taken from the scores just read, not written as fixed numbers, so the test
  // survives a change in the weights as long as the two scores differ.
  const auto at = [&](int min_score) {
    return field_values(ok("list_threat_assessments", "{\"minScore\":" + std::to_string(min_score) + "}"),
                        "connectionId");
  };
  EXPECT_EQ(at(scores[0]), (Strings{"\"risky\""}));
  EXPECT_EQ(at(scores[1]), (Strings{"\"risky\"", "\"low\""}));
  // One point above the lower score must drop that connection, while 712 above shows that the
  // exact score keeps it.
  EXPECT_EQ(at(scores[1] + 1), (Strings{"\"risky\""}));
  EXPECT_TRUE(at(101).empty());
  // 255 is still accepted and simply matches nothing, whereas 256 in the list below is refused. A
  // null threshold acts as if none were given.
  EXPECT_TRUE(at(255).empty());
  EXPECT_EQ(ok("list_threat_assessments", R"({"minScore":null})"), ok("list_threat_assessments"));
  for (const char* bad : {R"({"minScore":256})", R"({"minScore":300})", R"({"minScore":-1})",
                          R"({"minScore":2.5})", R"({"minScore":"5"})", R"({"limit":-1})", R"({"limit":1.5})"}) {
    EXPECT_FALSE(call("list_threat_assessments", bad).ok) << bad;
  }
}

TEST_F(ThreatCommands, LimitDefaultsToAHundredAndIsClamped) {
  std::vector<ConnectionRecord> records;
  // 600 rows are more than the largest limit, so each row count below is set by the limit and not
  // by running out of data.
  for (int i = 0; i < 600; ++i) records.push_back(connection("c" + std::to_string(i), i, "app.exe"));
  snapshot(records);
  struct Case {
    const char* args;
    std::size_t rows;
  };
  // Limits are pulled into 1 to 500: 0 gives one row, 501 gives 500, and even the largest unsigned
  // 64-bit value is clamped instead of refused. A missing or null limit means 100.
  const Case cases[] = {{"{}", 100},           {R"({"limit":null})", 100}, {R"({"limit":0})", 1},
                        {R"({"limit":1})", 1}, {R"({"limit":500})", 500},  {R"({"limit":501})", 500},
                        {R"({"limit":18446744073709551615})", 500}};
  for (const auto& c : cases) {
    EXPECT_EQ(field_values(ok("list_threat_assessments", c.args), "connectionId").size(), c.rows) << c.args;
  }
}

TEST_F(ThreatCommands, OnlyTheNewestTwoThousandAreScoredButExplanationsReachFiveThousand) {
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < 2000; ++i) records.push_back(connection("new" + std::to_string(i), 10'000 + i, "app.exe"));
  // These are older than the 2000 above (times 0 to 99 against 10'000 and up) and use the port
  // that ranks a connection highest in the tests above.
  for (int i = 0; i < 100; ++i) records.push_back(connection("old" + std::to_string(i), i, "evil.exe", 4444));
  snapshot(records);
  const auto summary = ok("get_threat_summary");
  EXPECT_NE(summary.find("\"total\":2000,"), std::string::npos) << summary;
  // If the old connections were scored, their port would bring them to the top of the list. Their
  // absence shows that they were cut off by age before scoring.
  EXPECT_EQ(ok("list_threat_assessments", R"({"limit":500})").find("evil.exe"), std::string::npos);

  // old7 lies beyond the newest 2000 but within the first 2100 rows, so the deeper search for one
  // id still finds it.
  const auto old = ok("explain_connection_threat", R"({"connectionId":"old7"})");
  EXPECT_NE(old.find("\"factors\":["), std::string::npos) << old;
  EXPECT_NE(old.find("\"code\":\"hacker_port\""), std::string::npos) << old;
}

TEST_F(ThreatCommands, ExplanationMatchesTheIdExactlyAndOnlyInTheSnapshot) {
  snapshot({connection("TCP|a", 2, "a.exe"), connection("TCP|gone", 1, "g.exe")});
  snapshot({connection("TCP|a", 3, "a.exe")});  // TCP|gone stays in the history only
  EXPECT_NE(ok("explain_connection_threat", R"({"connectionId":"TCP|a"})").find("\"connectionId\":\"TCP|a\""),
            std::string::npos);
  // A history-only id, another case, a space at either end and an empty id each find nothing. The
  // id is neither trimmed nor folded before the comparison.
  for (const char* id : {"TCP|gone", "tcp|a", "TCP|a ", " TCP|a", ""}) {
    EXPECT_EQ(ok("explain_connection_threat", std::string("{\"connectionId\":\"") + id + "\"}"), "null") << id;
  }
  // An id that is missing, null or a number is refused, unlike an unknown text, which is answered
  // with null.
  EXPECT_FALSE(call("explain_connection_threat", "{}").ok);
  EXPECT_FALSE(call("explain_connection_threat", R"({"connectionId":null})").ok);
  EXPECT_FALSE(call("explain_connection_threat", R"({"connectionId":5})").ok);
}

TEST_F(ThreatCommands, CachedSignaturesCountAndUnverifiedExecutablesAreQueued) {
  const std::string unsigned_exe = cached_file("unsigned.exe", SignatureStatus::Unsigned);
  const std::string fresh_exe = platform::path_text(dir_ / "fresh.exe");
  std::ofstream(dir_ / "fresh.exe") << "MZ";
  // All three share one process name, remote address and port, so their scores can differ only
  // through the executable path and its signature.
  snapshot({connection("signed-out", 3, "same.exe", 443, unsigned_exe),
            connection("fresh", 2, "same.exe", 443, fresh_exe), connection("no-path", 1, "same.exe")});

  const auto unsigned_answer = ok("explain_connection_threat", R"({"connectionId":"signed-out"})");
  EXPECT_NE(unsigned_answer.find("\"code\":\"unsigned_binary\""), std::string::npos) << unsigned_answer;

  // This file exists but has no cache row. The request does not wait for a verification: it leaves
  // the signature out of the factors and puts the path in the queue, which is checked next.
  const auto fresh = ok("explain_connection_threat", R"({"connectionId":"fresh"})");
  EXPECT_EQ(fresh.find("signature"), std::string::npos) << fresh;  // pending adds nothing
  const auto queued = signatures_.queued_paths();
  EXPECT_NE(std::find(queued.begin(), queued.end(), fresh_exe), queued.end());

  const auto no_path = ok("explain_connection_threat", R"({"connectionId":"no-path"})");
  EXPECT_NE(no_path.find("\"code\":\"unknown_process\""), std::string::npos) << no_path;

  // The list sees the same signatures: the unsigned executable outranks its
  // twin whose signature is still pending.
  const auto ids = field_values(ok("list_threat_assessments"), "connectionId");
  // Turns an id into its place in the list, where a smaller number means a higher rank.
  const auto pos = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_LT(pos("\"signed-out\""), pos("\"fresh\""));
}

// The assessments read the live snapshot, which is held in memory: they
// still answer when the file's tables fail.
TEST_F(ThreatCommands, TheAssessmentsAnswerWhileTheFileFails) {
  // Dropping both tables makes any read of them fail, so an answer after this must come from the
  // snapshot in memory.
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, [](storage::Connection& c) {
    return c.execute_batch("DROP TABLE connection_history; DROP TABLE connections;");
  }));
  // One argument object serves all three commands; the first two must accept a key that they do
  // not need.
  for (const char* command : {"get_threat_summary", "list_threat_assessments", "explain_connection_threat"}) {
    const auto r = call(command, R"({"connectionId":"x"})");
    EXPECT_TRUE(r.ok) << command << ": " << r.json;
  }
}

}  // namespace
}  // namespace pelvorn::commands
