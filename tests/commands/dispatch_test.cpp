#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "fakes/fake_shell.hpp"
#include "records/connection.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::commands {
namespace {

using pelvorn::testing::FakeApp;
using pelvorn::testing::ReplyLog;
using pelvorn::testing::TempDir;

constexpr std::string_view kAllCommands[] = {
    "greet", "get_app_version", "get_core_status", "list_connections", "refresh_connections",
    "search_connection_history", "export_connection_history", "list_applications", "get_traffic_summary",
    "list_traffic_samples", "get_system_metrics", "get_network_addresses", "get_geo_summary", "list_dns_activity",
    "list_dns_by_process", "explain_connection_threat", "list_threat_assessments", "get_threat_summary",
    "get_file_signature", "peek_file_signatures", "list_security_alerts", "mark_security_alert_read",
    "mark_all_security_alerts_read", "get_security_alert_unread_count", "get_firewall_status",
    "get_firewall_settings", "set_firewall_settings", "list_firewall_rules", "get_app_firewall_rule",
    "set_app_firewall_rule", "delete_app_firewall_rule", "list_firewall_audit", "list_pending_firewall_asks",
    "respond_firewall_ask", "sync_firewall_to_windows", "ensure_firewall_helper", "install_firewall_service",
    "uninstall_firewall_service", "exit_lockdown", "get_retention_settings", "set_retention_settings",
    "run_retention_cleanup", "get_notifications_enabled", "set_notifications_enabled", "sync_notification_overlay",
    "open_notification_detail", "get_autostart_enabled", "set_autostart_enabled", "list_desktop_widgets",
    "set_desktop_widget_enabled", "save_desktop_widget_position", "set_update_gate_active", "check_for_update",
    "start_app_update"};

TEST(CommandTable, HoldsEveryCommandOnceInItsOrder) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), std::size(kAllCommands));
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name, kAllCommands[i]);
  EXPECT_EQ(find_command("list_connections"), &table[3]);
  for (const char* near_miss : {"List_connections", "list_connections ", "", "LIST_CONNECTIONS", "plugin:x|y"}) {
    EXPECT_EQ(find_command(near_miss), nullptr) << near_miss;
  }
}

TEST(CommandTable, AsynchronousCommandsAreTheSixOfTheTable) {
  std::set<std::string_view> asynchronous;
  for (const auto& entry : command_table()) {
    if (entry.runs != Runs::Main) asynchronous.insert(entry.name);
  }
  EXPECT_EQ(asynchronous, (std::set<std::string_view>{"refresh_connections", "get_system_metrics",
                                                      "get_network_addresses", "get_file_signature",
                                                      "check_for_update", "start_app_update"}));
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = storage::open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s);
    store_ = *s;
    handler_.attach(app_);
  }

  void register_store() { app_->state().manage<storage::Storage>(std::string(kDbState), store_); }

  // Invokes and waits for the one answer (asynchronous commands answer
  // from another thread).
  ReplyLog::Reply call(std::string name, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<ReplyLog::Reply>>();
    auto answer = promise->get_future();
    platform::Invoke invoke{name, args, "main",
                            platform::Responder([promise](bool ok, std::string json) {
                              promise->set_value({ok, std::move(json)});
                            })};
    handled_ = handler_.handle(invoke);
    if (!handled_) return {false, "not handled"};
    return answer.get();
  }

  void seed(int n) {
    std::vector<ConnectionRecord> records;
    for (int i = 0; i < n; ++i) {
      ConnectionRecord r;
      r.id = "TCP|10.0.0.1:" + std::to_string(1000 + i) + "|1.1.1.1:443|1";
      r.timestamp = 1000 + i;
      r.process_name = "app.exe";
      r.local_ip = "10.0.0.1";
      r.remote_ip = "1.1.1.1";
      r.remote_port = 443;
      records.push_back(r);
    }
    ASSERT_TRUE(storage::replace_live_snapshot(*store_, records));
  }

  std::size_t rows_in(const std::string& json) {
    std::size_t n = 0;
    for (std::size_t p = json.find("\"id\":"); p != std::string::npos; p = json.find("\"id\":", p + 1)) ++n;
    return n;
  }

  TempDir dir_;
  storage::StorageHandle store_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  CommandHandler handler_{std::make_shared<TaskRuntime>()};
  bool handled_ = false;
};

TEST_F(Dispatch, UnknownNamesAreLeftToTheShell) {
  EXPECT_EQ(call("List_connections").json, "not handled");
  EXPECT_FALSE(handled_);
}

TEST_F(Dispatch, InlineCommands) {
  EXPECT_EQ(call("get_app_version").json, "\"0.1.2\"");
  EXPECT_EQ(call("greet", R"({"name":""})").json, "\"Pelvorn core online on windows. Hello, !\"");
  EXPECT_EQ(call("greet", R"({"name":"Ann \"A\""})").json,
            "\"Pelvorn core online on windows. Hello, Ann \\\"A\\\"!\"");
  EXPECT_FALSE(call("greet").ok);
  EXPECT_EQ(call("set_update_gate_active", R"({"active":true})").json, "null");
  EXPECT_TRUE(update_gate().load());
  EXPECT_EQ(call("set_update_gate_active", R"({"active":false})").json, "null");
  EXPECT_FALSE(update_gate().load());
}

TEST_F(Dispatch, MissingStateIsRejectedBeforeAnythingRuns) {
  const auto r = call("list_connections");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"state `db` is not available to command list_connections\"");
}

TEST_F(Dispatch, ListConnectionsLimitDefaultsAndClamps) {
  register_store();
  seed(600);
  EXPECT_EQ(rows_in(call("list_connections").json), 500u);
  EXPECT_EQ(rows_in(call("list_connections", R"({"limit":null})").json), 500u);
  EXPECT_EQ(rows_in(call("list_connections", R"({"limit":0})").json), 1u);
  EXPECT_EQ(rows_in(call("list_connections", R"({"limit":100000,"other":1})").json), 600u);
  for (const char* bad : {R"({"limit":-1})", R"({"limit":2.5})", R"({"limit":"5"})"}) {
    const auto r = call("list_connections", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(r.json.find("`limit`"), std::string::npos) << r.json;
  }
}

TEST_F(Dispatch, SearchHistoryFilters) {
  register_store();
  seed(3);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"direction":"all","protocol":"all"})").json), 3u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"direction":"ALL"})").json), 0u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"query":"  "})").json), 3u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"query":"443"})").json), 3u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"query":"APP.e"})").json), 3u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"query":"10.0.0.1"})").json), 0u);  // local side not searched
}

TEST_F(Dispatch, CommandsNotBuiltYetSayTheyAreNot) {
  register_store();
  const auto r = call("list_firewall_rules");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"command list_firewall_rules is not built yet\"");
}

TEST_F(Dispatch, AsynchronousCommandsAnswerExactlyOnceFromTheirTask) {
  const auto r = call("get_system_metrics");
  EXPECT_TRUE(handled_);
  EXPECT_FALSE(r.ok);
  const auto bad = call("start_app_update", "{}");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("`downloadUrl`"), std::string::npos) << bad.json;
}

}  // namespace
}  // namespace pelvorn::commands
