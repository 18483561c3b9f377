#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/firewall_rules.hpp"

namespace pelvorn::platform {
namespace {

// A thread that is already a single-threaded apartment (the main program's
// window thread) reaches the firewall objects in that apartment, and keeps
// its apartment afterwards. Wine's firewall objects are stubs, so what is
// tested is where the calls go, not what they store.
TEST(FirewallComApi, ASingleThreadedApartmentIsUsedAsItIsAndKept) {
  std::string listed_error, added_error;
  HRESULT before = E_FAIL, after = E_FAIL;
  std::thread sta([&] {
    before = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto firewall = system_firewall();
    ProgramRule rule;
    rule.name = "Pelvorn-sta-test-out";
    rule.application = "C:\\Apps\\app.exe";
    if (auto added = firewall.api->add_or_update_program_rule(rule); !added) added_error = added.error();
    if (auto listed = firewall.api->list_rule_names(); !listed) listed_error = listed.error();
    // S_FALSE: the thread is still in the apartment it made, which the
    // operations neither left nor tore down.
    after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(after)) CoUninitialize();
    if (SUCCEEDED(before)) CoUninitialize();
  });
  sta.join();
  ASSERT_EQ(before, S_OK);
  EXPECT_EQ(after, S_FALSE);
  // An operation may fail where the system's objects are stubs (wine), but
  // not because of the apartment.
  EXPECT_EQ(added_error.find("CoInitializeEx"), std::string::npos) << added_error;
  EXPECT_EQ(listed_error.find("CoInitializeEx"), std::string::npos) << listed_error;
}

}  // namespace
}  // namespace pelvorn::platform
