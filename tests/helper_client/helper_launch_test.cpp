/*
 * Checks how the launcher finds, starts, replaces, installs and uninstalls the elevated helper.
 * The fixture joins a fake pipe, a fake service manager and a fake clock: a shutdown request, a
 * service start or an elevated start changes whether the pipe answers, and the launcher reacts to
 * that. Waits run on the fake clock, so time-outs of many seconds can be measured exactly. Tests
 * set the fixture's fields first, then call launcher() and compare the recorded starts, kills,
 * service calls and log lines.
 */
#include "helper_client/helper_launch.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fakes/fake_helper_pipe.hpp"
#include "fakes/fake_service_manager.hpp"
#include "platform/helper_names.hpp"

namespace pelvorn::helper_client {
namespace {

using namespace std::chrono_literals;
using ipc::HelperResponse;
using platform::ServiceState;
using testing::FakeHelperPipe;
using testing::FakeServiceManager;
using testing::FakeSteadyClock;

const std::filesystem::path kFolder = std::filesystem::path("/opt") / "pelvorn";

class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    // A helper that ends when asked to, unless told to survive.
    helper_.running = false;
    // Every request is answered with success, even a shutdown that a surviving helper ignores, so
    // the answer alone does not prove that it ended.
    helper_.handler = [this](const ipc::HelperRequest& r) {
      if (std::holds_alternative<ipc::ShutdownRequest>(r) && !survives_) helper_.running = false;
      return HelperResponse{true, std::nullopt, std::nullopt};
    };
    // Just the first of the platform's names exists by default, which is why the expected command
    // lines below are built from front().
    existing_ = {std::string(platform::helper_executable_names().front())};
  }

  // Builds a new launcher for each call over the same fixture state. The callbacks read the fields
  // when they run, so a test can change a field between two calls, but clock time and recorded
  // calls carry over unless the test resets them.
  HelperLauncher launcher() {
    PipeClientOptions o;
    o.connect = helper_.connector();
    o.now = clock_.now();
    o.sleep = clock_.sleep();
    LaunchServices s;
    s.client = PipeClient(o);
    s.services = services_;
    s.is_elevated = [this] { return elevated_; };
    s.current_executable = [this]() -> std::expected<std::filesystem::path, std::string> { return self_; };
    // Accepts files directly in kFolder and nowhere else, so a search in another folder finds
    // nothing.
    s.file_exists = [this](const std::filesystem::path& p) {
      return p.parent_path() == kFolder && existing_.contains(p.filename().string());
    };
    s.run_elevated = [this](const std::filesystem::path& p, const std::string& params) -> std::expected<void, std::string> {
      // Recorded before the error check, so a declined prompt still counts as an attempt.
      elevated_starts_.push_back(p.filename().string() + " " + params);
      if (elevation_error_) return std::unexpected(*elevation_error_);
      if (elevation_brings_helper_) helper_.running = true;
      // The delay counts from the elevated start, not from the start of the test.
      if (elevation_installs_after_) install_at_ = clock_.now_value + *elevation_installs_after_;
      return {};
    };
    // Records the name but leaves the fake helper running; ending it is up to the shutdown
    // request.
    s.kill_processes_named = [this](std::string_view name) { kills_.emplace_back(name); };
    s.log = [this](std::string_view m) { log_.emplace_back(m); };
    return HelperLauncher(std::move(s));
  }

  FakeHelperPipe helper_;
  FakeSteadyClock clock_;
  // Must stay declared after helper_: members are initialized in declaration order, and this one
  // is built from helper_.
  std::shared_ptr<FakeServiceManager> services_ = std::make_shared<FakeServiceManager>(helper_);
  bool survives_ = false;
  bool elevated_ = false;
  std::expected<std::filesystem::path, std::string> self_ = kFolder / "pelvorn";
  std::set<std::string> existing_;
  std::optional<std::string> elevation_error_;
  // When false, the elevated start succeeds but no helper answers the pipe afterwards.
  bool elevation_brings_helper_ = true;
  std::optional<std::chrono::milliseconds> elevation_installs_after_;
  std::optional<std::chrono::steady_clock::time_point> install_at_;
  std::vector<std::string> elevated_starts_, kills_, log_;
};

TEST_F(LauncherTest, LocateTakesTheFirstNameBesideTheProgram) {
  const auto names = platform::helper_executable_names();
  existing_ = {std::string(names.back())};
  auto found = launcher().locate_helper_exe();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, kFolder / std::string(names.back()));

  // Listed back to front on purpose: the platform's order of names decides, not the order in which
  // files are present.
  existing_ = {std::string(names.back()), std::string(names.front())};
  EXPECT_EQ(launcher().locate_helper_exe().value(), kFolder / std::string(names.front()));

  existing_.clear();
  EXPECT_EQ(launcher().locate_helper_exe().error(), "elevated helper not found next to " + kFolder.string());
  // A bare file name has no parent folder, so there is nowhere to look beside it.
  self_ = std::filesystem::path("pelvorn");
  EXPECT_EQ(launcher().locate_helper_exe().error(), "cannot resolve executable directory");
  self_ = std::unexpected(std::string("GetModuleFileNameW: denied"));
  EXPECT_EQ(launcher().locate_helper_exe().error(), "GetModuleFileNameW: denied");
}

TEST_F(LauncherTest, EnsureReplacesARunningHelperWithTheElevatedOne) {
  helper_.running = true;
  auto r = launcher().ensure_helper_running();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(helper_.count(2), 1u) << "the old helper was asked to end";
  // The kill by name follows even when the helper ended on request.
  EXPECT_EQ(kills_, std::vector<std::string>{std::string(platform::helper_executable_names().front())});
  EXPECT_EQ(elevated_starts_, std::vector<std::string>{std::string(platform::helper_executable_names().front()) + " --serve"});
  EXPECT_TRUE(services_->calls.empty()) << "no service installed";
  EXPECT_TRUE(log_.empty());
}

TEST_F(LauncherTest, EnsureReusesAHelperThatWouldNotStop) {
  helper_.running = true;
  survives_ = true;
  auto r = launcher().ensure_helper_running();
  ASSERT_TRUE(r) << r.error();
  // The launcher keeps asking while the pipe still answers: 16 requests here, against one for a
  // helper that ends at once. After the single kill it settles for the running helper instead of
  // prompting for a second.
  EXPECT_EQ(helper_.count(2), 16u);
  EXPECT_EQ(kills_.size(), 1u);
  EXPECT_TRUE(elevated_starts_.empty());
  EXPECT_EQ(log_, std::vector<std::string>{std::string(kReuseLogLine)});
}

TEST_F(LauncherTest, EnsureStartsTheInstalledService) {
  services_->state = ServiceState::Stopped;
  auto r = launcher().ensure_helper_running();
  ASSERT_TRUE(r) << r.error();
  // A stopped service is started without an elevation prompt; the fake's start brings the helper
  // up.
  EXPECT_EQ(services_->calls, std::vector<std::string>{"start"});
  EXPECT_TRUE(elevated_starts_.empty());
}

TEST_F(LauncherTest, EnsureFallsBackToTheElevatedHelperWhenTheServiceStaysSilent) {
  services_->state = ServiceState::Stopped;
  services_->start_error = "StartServiceW failed: WIN32_ERROR(5)";
  auto r = launcher().ensure_helper_running();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(elevated_starts_.size(), 1u);
  // The wait runs its full length even though the start was refused at once, since the launcher
  // judges by the pipe.
  EXPECT_GE(clock_.slept(), 12s) << "the service got its 12 s";
  EXPECT_EQ(kills_.size(), 2u) << "killed again before the elevated start";
  EXPECT_EQ(log_, std::vector<std::string>{std::string(kServiceStartFailed) + "StartServiceW failed: WIN32_ERROR(5)"})
      << "the refused start is in the helper's log";

  // A failed query counts as no service.
  services_->calls.clear();
  services_->state = std::unexpected(std::string("OpenSCManagerW: denied"));
  // The elevated start above left the helper running; it is switched off so that this call has to
  // bring one up again.
  helper_.running = false;
  ASSERT_TRUE(launcher().ensure_helper_running());
  EXPECT_TRUE(services_->calls.empty());
}

TEST_F(LauncherTest, EnsureReportsWhyNoHelperCameUp) {
  existing_.clear();
  EXPECT_EQ(launcher().ensure_helper_running().error(), "elevated helper not found next to " + kFolder.string());

  existing_ = {std::string(platform::helper_executable_names().front())};
  // The prompt's own error text comes back unchanged, with no time-out text in its place.
  elevation_error_ = "UAC elevation declined or failed (ShellExecute code 5)";
  EXPECT_EQ(launcher().ensure_helper_running().error(), *elevation_error_);

  elevation_error_.reset();
  elevation_brings_helper_ = false;
  // Earlier calls may have moved the shared clock, so the 25 s are measured from here.
  const auto before = clock_.now_value;
  EXPECT_EQ(launcher().ensure_helper_running().error(), kElevatedStartFailed);
  EXPECT_GE(clock_.now_value - before, 25s);
}

TEST(HelperServiceState, MapsEveryState) {
  // The first flag is false for NotInstalled alone and the second true for Running alone, so a
  // pending start does not count as running yet.
  const std::pair<ServiceState, HelperServiceState> cases[] = {
      {ServiceState::Stopped, {"stopped", true, false}},
      {ServiceState::StartPending, {"start_pending", true, false}},
      {ServiceState::StopPending, {"stop_pending", true, false}},
      {ServiceState::Running, {"running", true, true}},
      {ServiceState::Other, {"other", true, false}},
      {ServiceState::NotInstalled, {"not_installed", false, false}},
  };
  for (const auto& [state, expected] : cases) EXPECT_EQ(helper_service_state(state), expected) << expected.state;
}

TEST_F(LauncherTest, ElevatedInstallCreatesTheServiceAndWaitsForItsPipe) {
  elevated_ = true;
  ASSERT_TRUE(launcher().install_helper_service());
  EXPECT_EQ(services_->calls, std::vector<std::string>{"create " + std::string(platform::helper_executable_names().front())});
  EXPECT_TRUE(elevated_starts_.empty());

  services_->create_error = "CreateServiceW: exists";
  // A failed create is reported as it came, even though the helper from the first install still
  // answers.
  EXPECT_EQ(launcher().install_helper_service().error(), "CreateServiceW: exists");

  // Created, but its helper never answers.
  services_->create_error.reset();
  services_->start_brings_helper = false;
  // Without this the helper left by the first install would answer, and the wait would succeed.
  helper_.running = false;
  auto silent = launcher().install_helper_service();
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), kPipeNotReachable);
  EXPECT_GE(clock_.slept(), 15s);
}

TEST_F(LauncherTest, InstallWithoutRightsPollsForTheService) {
  // The prompt is approved; the service and its helper show up 3 s later.
  elevation_brings_helper_ = false;
  elevation_installs_after_ = 3s;
  // Reports Running only once the install time is reached and brings the pipe up at the same
  // moment, so the install can finish. Queries fall at 0, 0.4, up to 2.8 s, all before 3 s; the
  // ninth, at 3.2 s, is the first to see the service.
  services_->on_query = [this]() -> std::expected<ServiceState, std::string> {
    if (!install_at_ || clock_.now_value < *install_at_) return ServiceState::NotInstalled;
    helper_.running = true;
    return ServiceState::Running;
  };
  auto r = launcher().install_helper_service();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(elevated_starts_,
            std::vector<std::string>{std::string(platform::helper_executable_names().front()) + " --install-service"});
  EXPECT_EQ(services_->queries, 9) << "every 400 ms until the service is there at 3.2 s";

  // The service never appears: 20 s, then the time-out.
  elevation_installs_after_ = 1h;
  services_->queries = 0;
  helper_.running = false;
  EXPECT_EQ(launcher().install_helper_service().error(), kInstallTimedOut);
  // 20 s at 400 ms a step gives 50 queries, the last at 19.6 s.
  EXPECT_EQ(services_->queries, 50);

  // A failing query ends the poll with its text.
  services_->on_query = []() -> std::expected<ServiceState, std::string> {
    return std::unexpected(std::string("OpenSCManagerW: denied"));
  };
  // Unlike ensure_helper_running, where a failed query counts as no service, the install stops at
  // it.
  EXPECT_EQ(launcher().install_helper_service().error(), "OpenSCManagerW: denied");
}

TEST_F(LauncherTest, UninstallRemovesHereOrAsksTheElevatedHelper) {
  elevated_ = true;
  services_->remove_error = "DeleteService: denied";
  EXPECT_EQ(launcher().uninstall_helper_service().error(), "DeleteService: denied");
  EXPECT_TRUE(elevated_starts_.empty());

  elevated_ = false;
  // remove_error is still set, yet this succeeds: without rights the removal is left to the
  // elevated helper, and the result tells only whether that helper could be started.
  ASSERT_TRUE(launcher().uninstall_helper_service());
  EXPECT_EQ(elevated_starts_,
            std::vector<std::string>{std::string(platform::helper_executable_names().front()) + " --uninstall-service"});
  elevation_error_ = "UAC elevation declined or failed (ShellExecute code 5)";
  EXPECT_EQ(launcher().uninstall_helper_service().error(), *elevation_error_);
}

}  // namespace
}  // namespace pelvorn::helper_client
