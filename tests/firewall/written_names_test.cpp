// The names a sync wrote outlive the process: a helper started again finds
// them where the firewall keeps them (a file on Linux, a registry value on
// Windows), and a sync whose rule listing fails removes them by name.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_firewall.hpp"
#include "firewall/system_environment.hpp"

#ifdef _WIN32
#include <windows.h>

#include <random>

#include "platform/windows/written_rule_names.hpp"
#else
#include <fstream>

#include "platform/linux/firewall_standin.hpp"
#include "support/temp_dir.hpp"
#endif

namespace pelvorn::firewall {
namespace {

using pelvorn::testing::FakeFirewallShell;
using pelvorn::testing::FakeFirewallState;
using pelvorn::testing::FakeRuleApi;

// Where the kept names live for one test: the platform's own store, in a
// place of the test's own.
class KeptNamesPlace {
 public:
#ifdef _WIN32
  KeptNamesPlace()
      : key_(L"Software\\PelvornTests\\WrittenNames-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(std::random_device{}())) {}
  ~KeptNamesPlace() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
  std::unique_ptr<platform::WrittenRuleNames> open() const {
    return platform::windows::registry_written_names(HKEY_CURRENT_USER, key_, L"FirewallRuleNames");
  }
  // Puts names there as another program might have.
  void plant(const std::vector<std::string>& names) const { ASSERT_TRUE(open()->keep(names)); }

 private:
  std::wstring key_;
#else
  std::unique_ptr<platform::WrittenRuleNames> open() const {
    return platform::linux_standin::written_names_file(dir_ / "state" / "firewall-rules.names");
  }
  void plant(const std::vector<std::string>& names) const {
    std::filesystem::create_directories(dir_ / "state");
    std::ofstream out(dir_ / "state" / "firewall-rules.names", std::ios::binary);
    for (const auto& n : names) out << n << '\n';
  }

 private:
  pelvorn::testing::TempDir dir_;
#endif
};

AppFirewallRule blocked(std::string id, std::string process) {
  AppFirewallRule r;
  r.id = std::move(id);
  r.process_name = std::move(process);
  r.executable_path = "C:\\Apps\\app.exe";
  r.inbound = RuleAction::Block;
  r.outbound = RuleAction::Block;
  r.updated_at = 1;
  return r;
}

// One run of the helper: a fresh firewall handle and engine environment
// over the same firewall and the same kept names.
FirewallSyncResult sync_in_a_new_run(FakeFirewallState& fw, const KeptNamesPlace& place,
                                     const std::vector<AppFirewallRule>& rules) {
  platform::SystemFirewall firewall{std::make_unique<FakeRuleApi>(fw), std::make_unique<FakeFirewallShell>(fw), {},
                                    place.open()};
  SyncEnvironment env;
  env.api = firewall.api.get();
  env.shell = firewall.shell.get();
  env.paths = windows_path_rules();
  env.path_exists = [](std::string_view p) { return p == "C:\\Apps\\app.exe"; };
  env.reset_connections = [](std::string_view) { return 0u; };
  env.log = [](std::string_view) {};
  return sync_with_firewall(firewall, env, FirewallSettings{}, rules, true);
}

// The user clears an application's rule, the helper is started again, and
// the next sync cannot list the firewall's rules: the cleared rule is no
// longer among the rules it is given, but the last run wrote it.
TEST(WrittenNames, AFailedListingAfterARestartStillRemovesWhatTheLastRunWrote) {
  FakeFirewallState fw;
  KeptNamesPlace place;
  const auto kept = blocked("proc:app.exe", "app.exe");
  const auto cleared = blocked("proc:gone.exe", "gone.exe");
  ASSERT_EQ(sync_in_a_new_run(fw, place, {kept, cleared}).sync_state, FirewallSyncState::Synced);
  ASSERT_TRUE(fw.has("Pelvorn-proc_gone_exe-out"));
  ASSERT_TRUE(fw.has("Pelvorn-proc_gone_exe-in"));

  fw.fail_listing = true;
  const auto r = sync_in_a_new_run(fw, place, {kept});
  EXPECT_FALSE(fw.has("Pelvorn-proc_gone_exe-out")) << r.message;
  EXPECT_FALSE(fw.has("Pelvorn-proc_gone_exe-in")) << r.message;
  EXPECT_TRUE(fw.has("Pelvorn-proc_app_exe-out"));
  EXPECT_NE(r.message.find("removed 4 of 8 known names"), std::string::npos) << r.message;

  // What this sync wrote is what the run after it finds.
  const auto names = place.open()->load();
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"Pelvorn-proc_app_exe-out", "Pelvorn-proc_app_exe-in"}));
}

// What is kept is read only up to a bound: a full sync's names fit well
// within it, a store grown past it (by hand, or by another program) is an
// error rather than a read without end.
TEST(WrittenNames, KeptNamesPastTheLimitAreRefusedNotRead) {
  KeptNamesPlace place;
  const auto names = [](std::size_t count) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back("Pelvorn-" + std::string(190, 'a') + std::to_string(i));
    return list;
  };
  // 1,000 names of about 200 bytes: a full sync's worth.
  place.plant(names(1000));
  const auto fits = place.open()->load();
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->size(), 1000u);

  place.plant(names(platform::kWrittenNamesLimit / 200 + 1));
  const auto refused = place.open()->load();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("larger than " + std::to_string(platform::kWrittenNamesLimit) + " bytes"),
            std::string::npos)
      << refused.error();
}

// The kept names are removed by name, so only a name the engine could have
// written is taken from them; nothing kept yet is no names at all.
TEST(WrittenNames, OnlyNamesTheEngineWritesAreTakenFromTheKeptList) {
  FakeFirewallState fw;
  KeptNamesPlace place;
  const auto none = place.open()->load();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  const std::vector<std::string> foreign = {"Core Networking - DNS (UDP-Out)", "pelvorn-lower-out", "Pelvorn-a;b",
                                            "Pelvorn-tab\there"};
  std::vector<std::string> planted = foreign;
  planted.push_back("Pelvorn-proc_old_exe-out");
  place.plant(planted);
  for (const auto& name : planted) {
    pelvorn::testing::FakeFirewallRule rule;
    rule.name = name;
    fw.rules.push_back(rule);
  }
  fw.fail_listing = true;
  const auto r = sync_in_a_new_run(fw, place, {});
  EXPECT_FALSE(fw.has("Pelvorn-proc_old_exe-out")) << r.message;
  for (const auto& name : foreign) EXPECT_TRUE(fw.has(name)) << name;
  EXPECT_NE(r.message.find("removed 1 of 5 known names"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace pelvorn::firewall
