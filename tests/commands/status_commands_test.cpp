// get_core_status through the handler.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "core/json_writer.hpp"
#include "platform/paths.hpp"
#include "storage/raw_access.hpp"

namespace pelvorn::commands {
namespace {

using StatusCommands = CommandTest;

// Four seeded rows raise both counts to 4, yet seeded stays false: that flag comes from a meta
// value, as the next test shows, and not from the presence of rows. Times without a stored value
// are null.
TEST_F(StatusCommands, FreshStoreAnswersTheCountsAndNoTimes) {
  register_store();
  seed(4);
  const auto r = call("get_core_status");
  ASSERT_TRUE(r.ok) << r.json;
  std::string path;
  // The escaped form brings its own quotes, which is why none are added around it in the expected
  // reply. Backslashes in a Windows path would not match unescaped.
  json::append_escaped(path, platform::path_text(store_->path()));
#ifdef _WIN32
  const std::string expected_platform = "windows";
#else
  const std::string expected_platform = "linux";
#endif
  EXPECT_EQ(r.json, "{\"platform\":\"" + expected_platform + "\",\"appVersion\":\"0.1.2\",\"databasePath\":" + path +
                        ",\"connectionCount\":4,\"historyCount\":4,\"seeded\":false,\"liveCollector\":false,"
                        "\"lastRefresh\":null,\"trafficSampler\":false,\"lastTrafficSample\":null}");
}

TEST_F(StatusCommands, MetaValuesAreReadStrictly) {
  register_store();
  struct Case {
    const char* value;
    const char* number;  // lastRefresh / lastTrafficSample
    bool flag;           // liveCollector / trafficSampler / seeded
  };
  // Numbers take an optional sign and digits only, within 64 signed bits: 9223372036854775807 is
  // kept and one more becomes null. Flags compare the text, so "01" reads as the number 1 but not
  // as true, and neither does "true".
  const Case cases[] = {
      {"42", "42", false},
      {"+42", "42", false},
      {"-7", "-7", false},
      {"1", "1", true},
      {"9223372036854775807", "9223372036854775807", false},
      {"9223372036854775808", "null", false},
      {"17e11", "null", false},
      {" 42", "null", false},
      {"42 ", "null", false},
      {"", "null", false},
      {"-", "null", false},
      {"+", "null", false},
      {"true", "null", false},
      {"01", "1", false},
  };
  for (const Case& c : cases) {
    // Each round overwrites the same five keys, so one stored text is read both as a time and as a
    // flag.
    for (const char* key : {"last_refresh", "last_traffic_sample", "live_collector", "traffic_sampler", "seeded"}) {
      ASSERT_TRUE(storage::upsert_meta(*store_, key, c.value));
    }
    const auto r = call("get_core_status");
    ASSERT_TRUE(r.ok) << r.json;
    const std::string flag = c.flag ? "true" : "false";
    // The closing brace in the searched text pins the last number, so a longer value with the same
    // beginning cannot match.
    EXPECT_NE(r.json.find("\"seeded\":" + flag + ",\"liveCollector\":" + flag + ",\"lastRefresh\":" + c.number +
                          ",\"trafficSampler\":" + flag + ",\"lastTrafficSample\":" + c.number + "}"),
              std::string::npos)
        << "meta \"" << c.value << "\": " << r.json;
  }
}

TEST_F(StatusCommands, AStoreFailureAnswersOnlyTheError) {
  register_store();
  // historyCount can no longer be read once this table is gone, which makes the status query fail.
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, 
      [](storage::Connection& c) { return c.execute_batch("DROP TABLE connection_history;"); }));
  const auto r = call("get_core_status");
  EXPECT_FALSE(r.ok);
  // A result of 0 means the reply starts with this text. The opening quote shows that it is a
  // plain JSON string and not a partly filled status object.
  EXPECT_EQ(r.json.rfind("\"sqlite error: ", 0), 0u) << r.json;
}

}  // namespace
}  // namespace pelvorn::commands
