/*
 * Checks which way a firewall policy is applied: in this process when it has rights, else through
 * a running helper, else only reported as pending. The elevation check, the pipe client and the
 * engine call are passed in as services, so the first test swaps all three and records engine runs
 * and helper requests. The second test starts from the machine's own services and replaces just
 * the elevation check and the client.
 */
#include "helper_client/enforcement.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_helper_pipe.hpp"
#include "firewall/sync_engine.hpp"

namespace pelvorn::helper_client {
namespace {

using ipc::HelperResponse;
using testing::FakeHelperPipe;

const FirewallSettings kSettings{FirewallMode::ClickToBlock, FirewallProfile::Public};
// Each route has its own result, so comparing results shows who produced it: the engine applying,
// the engine not applying, or the helper.
const FirewallSyncResult kHere{FirewallSyncState::Synced, "synced here"};
const FirewallSyncResult kPending{FirewallSyncState::PendingElevation, std::string(firewall::kPendingElevationMessage)};
const FirewallSyncResult kHelperDryRun{FirewallSyncState::DryRun, "Wrote 1 rules, verified 0"};

TEST(ApplyFirewallPolicy, ChoosesTheRoute) {
  struct Case {
    const char* name;
    bool elevated;
    bool helper_running;
    std::optional<HelperResponse> helper_answer;
    FirewallSyncResult expected;
    // Empty means the engine must not run at all; {false} means it ran only to produce the pending
    // report.
    std::vector<bool> engine_runs;  // the apply flag of each engine call
    std::size_t helper_requests;
  };
  const Case cases[] = {
      {"elevated: in-process even with a helper", true, true, HelperResponse{true, kHelperDryRun, std::nullopt}, kHere,
       {true}, 0},
      {"no helper: pending, nothing touched", false, false, std::nullopt, kPending, {false}, 0},
      {"helper's dry run as it came", false, true, HelperResponse{true, kHelperDryRun, std::nullopt}, kHelperDryRun, {}, 1},
      {"helper refuses: pending, its error dropped", false, true, HelperResponse{false, std::nullopt, "netsh gone"},
       kPending, {false}, 1},
  };
  for (const auto& c : cases) {
    FakeHelperPipe helper;
    helper.running = c.helper_running;
    helper.handler = [&](const ipc::HelperRequest&) { return c.helper_answer; };
    std::vector<bool> runs;
    PipeClientOptions o;
    o.connect = helper.connector();
    EnforcementServices s{PipeClient(o), [&] { return c.elevated; },
                          [&](const FirewallSettings& settings, const std::vector<AppFirewallRule>&, bool apply) {
                            EXPECT_EQ(settings, kSettings);
                            runs.push_back(apply);
                            return apply ? kHere : kPending;
                          }};
    EXPECT_EQ(apply_firewall_policy(s, kSettings, {}), c.expected) << c.name;
    EXPECT_EQ(runs, c.engine_runs) << c.name;
    EXPECT_EQ(helper.requests.size(), c.helper_requests) << c.name;
  }
}

// Without rights and without a helper, the machine's route leaves the
// system firewall alone and says so.
TEST(ApplyFirewallPolicy, MachineRouteWithoutAHelperOnlyReports) {
  auto s = system_enforcement_services();
  // Matters when the tests themselves run with rights: the elevated route would apply an empty
  // rule list to the real firewall.
  s.is_elevated = [] { return false; };
  PipeClientOptions o;
  // An address of the test's own keeps a helper really running on this machine from being asked.
  o.address = (std::filesystem::temp_directory_path() / "pelvorn-no-helper-here").string();
#ifdef _WIN32
  o.address = "\\\\.\\pipe\\pelvorn-no-helper-here";
#endif
  o.busy_wait = std::chrono::milliseconds(1);
  s.client = PipeClient(o);
  EXPECT_EQ(apply_firewall_policy(s, kSettings, {}), kPending);
}

}  // namespace
}  // namespace pelvorn::helper_client
