#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "firewall/sync_engine.hpp"
#include "ipc/frame.hpp"
#include "ipc/messages.hpp"
#include "ipc/pipe_server.hpp"
#include "platform/linux/standins/firewall_standin.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::firewall {
namespace {

using namespace std::chrono_literals;

// The helper's server on the real socket, with the sync engine writing the
// stand-in firewall's rule table.
TEST(HelperSync, SyncRequestOverTheSocketWritesTheRuleTable) {
  pelvorn::testing::TempDir dir;
  const auto app = dir / "app";
  std::ofstream(app) << "#!/bin/sh\n";
  const auto table = dir / "firewall-rules.json";

  ipc::PipeServerOptions options;
  options.pipe_address = (dir / "run" / "pipe").string();
  options.instance_lock = (dir / "run" / "helper.lock").string();
  options.own_folder = platform::current_executable_path().value().parent_path();
  options.log_file = dir / "pelvorn-helper.log";
  options.is_elevated = [] { return true; };
  options.print = [](std::string_view) {};
  // The engine runs on the server thread and holds the table path by reference, so that path has
  // to outlive the join.
  const ipc::SyncEngine engine = [&](const FirewallSettings& s, const std::vector<AppFirewallRule>& rules)
      -> std::expected<FirewallSyncResult, std::string> {
    auto fw = platform::linux_standin::standin_firewall(table);
    SyncEnvironment env;
    env.api = fw.api.get();
    env.shell = fw.shell.get();
    env.paths = posix_path_rules();
    env.path_exists = [](std::string_view p) { return std::filesystem::exists(std::filesystem::path(p)); };
    env.current_executable = [] { return std::expected<std::string, std::string>("/opt/pelvorn/pelvorn-helper"); };
    env.log = [](std::string_view) {};
    return sync_firewall_rules(s, rules, true, env);
  };
  platform::StopSignal stop;
  // Starts as an error so that a server that stored no result cannot pass for one that ended well.
  std::expected<void, std::string> served = std::unexpected(std::string("not run"));
  std::promise<void> listening;
  // The client may connect once this promise is set; connecting earlier could find no socket yet.
  options.on_listening = [&] { listening.set_value(); };
  auto listened = listening.get_future();
  std::thread server([&] { served = ipc::run_pipe_server(options, stop, engine); });
  // A server that fails before listening leaves the promise unset, so the wait is bounded. The
  // join comes before served is read because the server thread writes it.
  if (listened.wait_for(60s) != std::future_status::ready) {
    stop.request();
    server.join();
    FAIL() << "the server never listened: " << (served ? std::string() : served.error());
  }

  // Opens a new connection per call, writes one frame and reads one back; a failure at any step
  // comes back as the error text.
  const auto request = [&](const ipc::HelperRequest& r) -> std::expected<ipc::HelperResponse, std::string> {
    auto conn = platform::connect_pipe(options.pipe_address, 5000ms);
    if (!conn) return std::unexpected(conn.error());
    if (auto w = ipc::pipe_write_all(**conn, *ipc::encode_frame(r)); !w) return std::unexpected(w.error());
    auto frame = ipc::read_frame(**conn);
    if (!frame) return std::unexpected(frame.error());
    return ipc::decode_frame<ipc::HelperResponse>(*frame);
  };

  AppFirewallRule rule;
  rule.id = "path:" + app.string();
  rule.process_name = "app";
  rule.executable_path = app.string();
  rule.inbound = RuleAction::Allow;
  rule.outbound = RuleAction::Block;
  const auto response = request(ipc::SyncRequest{{FirewallMode::ClickToBlock, FirewallProfile::Home}, {rule}});
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(response->ok);
  ASSERT_TRUE(response->result);
  EXPECT_EQ(response->result->sync_state, FirewallSyncState::Synced) << response->result->message;

  auto names = platform::linux_standin::standin_firewall(table).api->list_rule_names();
  ASSERT_TRUE(names);
  // One program with a decision in both directions gives two names, outbound first; this mode adds
  // no lockdown rules.
  ASSERT_EQ(names->size(), 2u);
  EXPECT_TRUE((*names)[0].starts_with("Pelvorn-path_") && (*names)[0].ends_with("-out")) << (*names)[0];
  EXPECT_TRUE((*names)[1].ends_with("-in")) << (*names)[1];

  EXPECT_TRUE(request(ipc::ShutdownRequest{}));
  server.join();
  EXPECT_TRUE(served) << served.error();
}

}  // namespace
}  // namespace pelvorn::firewall
