/*
 * Runs the monitor's live services against the real system tables, with a test store and a fake
 * notifier in place of the user-facing parts. An initial load records what is already open, then
 * loopback sockets are opened and one refresh pass must raise an alert for the new connection. The
 * alert is checked both in the store and at the notifier.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "fakes/fake_monitor_notifier.hpp"
#include "monitor/connection_monitor.hpp"
#include "monitor/live_services.hpp"
#include "storage/alerts.hpp"
#include "storage/store_fixture.hpp"
#include "support/loopback_sockets.hpp"

namespace pelvorn::monitor {
namespace {

using MonitorLiveLinux = storage::StoreTest;

// The real collector: a loopback connection opened after the start-up load
// alerts on the next pass; its listener does not.
TEST_F(MonitorLiveLinux, PassOverTheSystemTablesAlertsForANewLoopbackConnection) {
  auto notifier = std::make_shared<testing::FakeMonitorNotifier>();
  MonitorServices services = live_monitor_services(notifier);
  services.print = [](std::string_view) {};
  services.print_error = [](std::string_view) {};
  // The program's own sockets raise no alert; here the test's own sockets
  // stand for another program's.
  EXPECT_EQ(services.own_pid, static_cast<std::uint32_t>(getpid()));
  services.own_pid.reset();
  // Sets the baseline, so it must run before the sockets below are opened; otherwise their
  // connection would already be known and raise no alert.
  ASSERT_TRUE(load_initial_connections(*store_, services));

  const testing::LoopbackSockets sockets;
  auto pass = refresh_live_connections(*store_, services);
  ASSERT_TRUE(pass) << pass.error();

  const std::string pid = std::to_string(getpid());
  const std::string listen = std::to_string(sockets.listen_port());
  const std::string outgoing =
      "TCP-127.0.0.1:" + std::to_string(sockets.client_port()) + "-127.0.0.1:" + listen + "-" + pid;
  const std::string listener = "TCP-127.0.0.1:" + listen + "-0.0.0.0:0-" + pid;

  auto stored = storage::load_security_alerts(*store_, -1, std::nullopt, false);
  ASSERT_TRUE(stored);
  std::vector<std::string> ids;
  for (const auto& a : *stored) ids.push_back(a.id);
  // An alert's id is conn: followed by the connection's id. The checks use Contains because other
  // connections on the machine may raise alerts in the same pass.
  EXPECT_THAT(ids, ::testing::Contains("conn:" + outgoing));
  EXPECT_THAT(ids, ::testing::Not(::testing::Contains("conn:" + listener)));
  EXPECT_THAT(notifier->alert_ids(), ::testing::Contains("conn:" + outgoing));

  const auto alert =
      std::find_if(stored->begin(), stored->end(), [&](const auto& a) { return a.id == "conn:" + outgoing; });
  ASSERT_NE(alert, stored->end());
  // The detail ends with the remote port, here the listener's: for port 40000 that is :40000
  // (TCP).
  EXPECT_THAT(alert->detail, ::testing::EndsWith(":" + listen + " (TCP)"));
  // value_or turns a failed read into an empty optional, so a failure and an absent key both fail
  // this comparison.
  EXPECT_EQ(storage::get_meta(*store_, "live_collector").value_or(std::nullopt), "1");
}

}  // namespace
}  // namespace pelvorn::monitor
