/*
 * Checks the service manager in two ways: control codes go straight to the handler with a body
 * that counts its stops, and whole life cycles run through a manager that registers a separate
 * probe program. The fixture gives each test its own service name and state folder, and removes
 * the service when the test ends. Requests to the manager can return before the probe has changed
 * state, so the cycle test polls for the expected state before its next step.
 */
#include "platform/service_manager.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <thread>

#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

using namespace std::chrono_literals;

struct RecordingBody final : ServiceBody {
  void run() override {}
  void request_stop() noexcept override { ++stops; }
  int stops = 0;
};

TEST(ServiceControl, StopAndShutdownStopTheBodyOtherControlsDoNot) {
  struct Case {
    std::uint32_t control;
    std::uint32_t answer;
    int stops;
  };
  // In Windows terms 1 is stop, 5 is shutdown and 4 is interrogate, which is answered with 0 (no
  // error) but must not stop the body. The rest get 120, the code for a call that is not
  // implemented.
  const Case cases[] = {{1, 0, 1}, {5, 0, 1}, {4, 0, 0}, {2, 120, 0}, {3, 120, 0}, {0x40, 120, 0}};
  for (const auto& c : cases) {
    RecordingBody body;
    EXPECT_EQ(handle_service_control(c.control, body), c.answer) << c.control;
    EXPECT_EQ(body.stops, c.stops) << c.control;
  }
}

std::filesystem::path probe_path() {
#ifdef _WIN32
  // The build's path as the Windows side sees it (wine maps / to Z:).
  std::string p = "Z:" + std::string(PELVORN_SERVICE_PROBE);
  for (auto& c : p) if (c == '/') c = '\\';
  return p;
#else
  return PELVORN_SERVICE_PROBE;
#endif
}

// Waits for the service to reach a state; the service runs in another
// process, so there is nothing to join.
bool reaches(ServiceManager& m, ServiceState want) {
  // A thousand tries 10 ms apart give the service at least ten seconds. A failed query counts as
  // not there yet, so a passing error does not end the wait.
  for (int i = 0; i < 1000; ++i) {
    auto s = m.query();
    if (s && *s == want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ServiceCycle : public ::testing::Test {
 protected:
  ServiceCycle() {
    ServiceOptions o;
    std::string unique = dir_.path().filename().string();
    // The account test below rebuilds this name to find the registration folder, so both must drop
    // the dashes the same way.
    std::erase(unique, '-');
    o.name = "PelvornTest" + unique;
    o.display_name = o.name + " display";
    o.state_folder = dir_.path();
    manager_ = make_service_manager(o);
  }
  // Runs after a failed ASSERT too, and while dir_ still exists. Removing a service that is
  // already gone succeeds, so tests may remove it themselves.
  ~ServiceCycle() override { (void)manager_->remove(); }

  testing::TempDir dir_;
  std::unique_ptr<ServiceManager> manager_;
};

TEST_F(ServiceCycle, InstallRunStopStartRemove) {
#ifdef _WIN32
  // Under the test run's wine set-up, StartServiceW of a freshly created
  // service fails (error 0 or 1053) and fresh manager connections do not see
  // the new service, so the cycle cannot be checked here.
  if (std::getenv("WINEPREFIX")) GTEST_SKIP() << "the service cycle does not run under this wine set-up";
#endif
  // A failed query becomes Other, so it cannot pass for NotInstalled.
  ASSERT_EQ(manager_->query().value_or(ServiceState::Other), ServiceState::NotInstalled);
  auto created = manager_->create(probe_path());
  ASSERT_TRUE(created) << created.error();
  // Nothing has called start yet: create alone must bring the service up.
  ASSERT_TRUE(reaches(*manager_, ServiceState::Running));

  EXPECT_TRUE(manager_->start()) << "starting a running service succeeds";
  auto again = manager_->create(probe_path());
  ASSERT_FALSE(again);
#ifdef _WIN32
  EXPECT_TRUE(again.error().starts_with("CreateServiceW: ")) << again.error();
  // The low half, 0x431, is 1073, the Windows error for a service that already exists.
  EXPECT_NE(again.error().find("(0x80070431)"), std::string::npos) << again.error();
#else
  EXPECT_EQ(again.error(), "create service: the service already exists");
#endif
  EXPECT_TRUE(reaches(*manager_, ServiceState::Running)) << "the running service is left as it was";

  auto stopped = manager_->stop();
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(reaches(*manager_, ServiceState::Stopped));

  ASSERT_TRUE(manager_->start());
  ASSERT_TRUE(reaches(*manager_, ServiceState::Running));
  auto removed = manager_->remove();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(reaches(*manager_, ServiceState::NotInstalled));
#ifndef _WIN32
  // Nothing of the stand-in's registration is left, not even its folders.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "services"));
#endif
}

#ifndef _WIN32
TEST_F(ServiceCycle, RegistrationIsRootOwnedAndRecordsTheAccountItWasInstalledFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root records the account it acts for";
  ::setenv("SUDO_UID", "4321", 1);
  // With a mask of 0, the modes checked below hold only if the manager sets them itself. Mask and
  // variable are restored before the first ASSERT, which would leave the test early.
  const mode_t old_mask = ::umask(0);
  auto created = manager_->create(probe_path());
  ::umask(old_mask);
  ::unsetenv("SUDO_UID");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(manager_->served_account(), std::optional<std::uint32_t>(4321));
  const auto folder = dir_ / "services" / ("PelvornTest" + [&] {
    std::string u = dir_.path().filename().string();
    std::erase(u, '-');
    return u;
  }());
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "whatever the umask";
  for (const char* file : {"executable", "account"}) {
    ASSERT_EQ(::stat((folder / file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << file;
  }
  ASSERT_TRUE(manager_->remove());
  EXPECT_EQ(manager_->served_account(), std::nullopt);
}
#endif

TEST_F(ServiceCycle, OperationsOnAMissingService) {
  EXPECT_TRUE(manager_->remove()) << "a service that does not exist counts as deleted";
  EXPECT_FALSE(manager_->stop());
  EXPECT_FALSE(manager_->start());
  // The refusal must come before anything is registered, as the query at the end confirms.
  auto created = manager_->create(dir_ / "no such helper.exe");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "helper executable not found: " + (dir_ / "no such helper.exe").string());
  EXPECT_EQ(manager_->query().value_or(ServiceState::Other), ServiceState::NotInstalled);
}

TEST_F(ServiceCycle, DispatcherRefusesAProgramTheManagerDidNotStart) {
#ifdef _WIN32
  // Wine's dispatcher may attach to a service start in progress elsewhere.
  if (std::getenv("WINEPREFIX")) GTEST_SKIP() << "not checkable under wine";
#endif
  RecordingBody body;
  auto r = manager_->run_dispatcher(body);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("service dispatcher: ")) << r.error();
#ifdef _WIN32
  // Windows reports 1063 when a process that the service controller did not start tries to connect
  // to it.
  EXPECT_NE(r.error().find("1063"), std::string::npos) << r.error();
#endif
}

}  // namespace
}  // namespace pelvorn::platform
