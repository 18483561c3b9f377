// list_applications: the store's summaries with the sampler's live traffic,
// reordered by traffic and cut to the limit.

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace pelvorn::commands {
namespace {

class ApplicationCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
    register_sampler();
  }

  // `count` connections of one process, newer than everything added before.
  void add(const std::string& name, std::uint32_t pid, int count, std::uint64_t bytes_each = 0) {
    for (int i = 0; i < count; ++i) {
      ConnectionRecord r;
      r.id = name + "|" + std::to_string(pid) + "|" + std::to_string(i);
      r.timestamp = ++clock_;
      r.pid = pid;
      r.process_name = name;
      r.remote_ip = "203.0.113.9";
      r.bytes_received = bytes_each;
      r.bytes_sent = bytes_each;
      records_.push_back(r);
    }
  }

  void store_snapshot() { ASSERT_TRUE(storage::replace_live_snapshot(*store_, records_)); }

  // The ids of the answered summaries, in order.
  std::vector<std::string> ids(const std::string& args = "{}") {
    const auto r = call("list_applications", args);
    EXPECT_TRUE(r.ok) << r.json;
    std::vector<std::string> out;
    const std::string key = "{\"id\":\"";
    for (auto p = r.json.find(key); p != std::string::npos; p = r.json.find(key, p + 1)) {
      const auto start = p + key.size();
      out.push_back(r.json.substr(start, r.json.find('"', start) - start));
    }
    return out;
  }

  std::vector<ConnectionRecord> records_;
  std::int64_t clock_ = 1000;
};

TEST_F(ApplicationCommands, LiveTrafficReplacesTheStoreSumsAndLeadsTheOrder) {
  give_traffic(" chrome.EXE", 900, 100);
  add("Chrome.exe", 10, 2, 1'000'000);  // the store's sums are larger than the traffic
  add("Chrome.exe", 11, 1);
  add("svc.exe", 20, 5, 10);             // most connections, little traffic
  add("Zeta.exe", 30, 2);
  add("alpha.exe", 31, 2);
  store_snapshot();

  EXPECT_EQ(ids(), (std::vector<std::string>{"Chrome.exe-10", "Chrome.exe-11", "svc.exe-20", "Zeta.exe-30",
                                             "alpha.exe-31"}));
  const auto r = call("list_applications", R"({"limit":1})");
  EXPECT_NE(r.json.find("\"downloadBytes\":900,\"uploadBytes\":100"), std::string::npos) << r.json;
  EXPECT_EQ(call("list_applications", R"({"limit":2})").json.find("2000000"), std::string::npos);
}

TEST_F(ApplicationCommands, LimitDefaultsAndClamps) {
  for (std::uint32_t pid = 1; pid <= 1100; ++pid) add("p" + std::to_string(pid) + ".exe", pid, 1);
  store_snapshot();
  EXPECT_EQ(ids().size(), 200u);
  EXPECT_EQ(ids(R"({"limit":null})").size(), 200u);
  EXPECT_EQ(ids(R"({"limit":0})").size(), 1u);
  EXPECT_EQ(ids(R"({"limit":3})").size(), 3u);
  EXPECT_EQ(ids(R"({"limit":5000})").size(), 1000u);
  EXPECT_FALSE(call("list_applications", R"({"limit":-1})").ok);
}

// The store cuts its list by connection count before the traffic is merged:
// a busy one-connection process behind 500 larger groups is not answered,
// even with a limit of 3.
TEST_F(ApplicationCommands, TheStoreCutComesBeforeTheTrafficMerge) {
  give_traffic("quiet.exe", 1'000'000, 0);
  add("quiet.exe", 1, 1);
  for (std::uint32_t pid = 100; pid < 600; ++pid) add("busy" + std::to_string(pid) + ".exe", pid, 2);
  store_snapshot();
  const auto answered = ids(R"({"limit":3})");
  EXPECT_EQ(answered.size(), 3u);
  EXPECT_EQ(std::find(answered.begin(), answered.end(), "quiet.exe-1"), answered.end());

  // With one group fewer it is among the first 500 and its traffic puts it first.
  records_.erase(std::remove_if(records_.begin(), records_.end(),
                                [](const ConnectionRecord& r) { return r.process_name == "busy100.exe"; }),
                 records_.end());
  store_snapshot();
  EXPECT_EQ(ids(R"({"limit":3})").front(), "quiet.exe-1");
}

TEST_F(ApplicationCommands, WithoutTheSamplerTheCommandIsRejected) {
  app_ = std::make_shared<FakeApp>();
  handler_.attach(app_);
  register_store();
  const auto r = call("list_applications");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"state `sampler` is not available to command list_applications\"");
}

}  // namespace
}  // namespace pelvorn::commands
