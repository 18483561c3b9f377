#include "platform/windows/service_security.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "platform/service_manager.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform::windows {
namespace {

struct LocalSd {
  PSECURITY_DESCRIPTOR p = nullptr;
  explicit LocalSd(const wchar_t* sddl) {
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &p, nullptr)) << GetLastError();
  }
  LocalSd(const LocalSd&) = delete;
  LocalSd& operator=(const LocalSd&) = delete;
  ~LocalSd() { LocalFree(p); }
};

// What the allow entries of a list grant one account (the entries that
// name it, not its groups).
ACCESS_MASK granted_to(PSECURITY_DESCRIPTOR sd, WELL_KNOWN_SID_TYPE who) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  EXPECT_TRUE(CreateWellKnownSid(who, nullptr, buffer, &size));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ACCESS_MASK granted = 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (EqualSid(const_cast<DWORD*>(&allowed->SidStart), buffer)) granted |= allowed->Mask;
  }
  return granted;
}

// The unelevated program opens the service for start and status (and the
// descriptor may be read); it may never stop, change or delete it.
TEST(HelperService, InteractiveUsersMayStartItAndReadItsStatusNothingMore) {
  LocalSd sd(kHelperServiceSddl);
  EXPECT_EQ(granted_to(sd.p, WinInteractiveSid),
            static_cast<ACCESS_MASK>(SERVICE_START | SERVICE_QUERY_STATUS | READ_CONTROL));
  EXPECT_EQ(granted_to(sd.p, WinBuiltinAdministratorsSid) & SERVICE_ALL_ACCESS, static_cast<ACCESS_MASK>(SERVICE_ALL_ACCESS));
  for (const WELL_KNOWN_SID_TYPE other : {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid, WinServiceSid}) {
    EXPECT_EQ(granted_to(sd.p, other), 0u) << other;
  }
  EXPECT_GE(kHelperRestartActions.size(), 2u);
  for (const SC_ACTION& a : kHelperRestartActions) EXPECT_EQ(a.Type, SC_ACTION_RESTART);
}

TEST(HelperService, OnlySystemAndAdministratorsMayWriteTheImage) {
  const struct {
    const wchar_t* sddl;
    const char* writer;  // nullptr: none
  } cases[] = {
      // As under Program Files: users read and run.
      {L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)", nullptr},
      {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;;FA;;;SY)"
       L"(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)",
       nullptr},
      {L"O:BAD:(D;;FA;;;BU)(A;;FA;;;SY)", nullptr},  // a deny entry grants nothing
      {L"O:BAD:(A;;FA;;;SY)(A;;0x1301bf;;;AU)", "S-1-5-11"},       // modify for every signed-in user
      {L"O:BAD:(A;;FA;;;SY)(A;;0x100004;;;BU)", "S-1-5-32-545"},   // make a folder or a file in it
      {L"O:BAD:(A;;FA;;;SY)(A;;SD;;;BU)", "S-1-5-32-545"},          // delete (and so replace) it
      {L"O:BAD:(A;;FA;;;SY)(A;;WD;;;WD)", "S-1-1-0"},               // change its list
      {L"O:BAD:(A;;FA;;;SY)(A;;GA;;;S-1-5-21-1-2-3-1001)", "S-1-5-21-1-2-3-1001"},
      {L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)(A;;FA;;;BA)", "S-1-5-21-1-2-3-1001"},  // its owner may
  };
  for (const auto& c : cases) {
    LocalSd sd(c.sddl);
    const auto writer = foreign_writer(sd.p);
    if (c.writer) {
      EXPECT_EQ(writer, std::optional<std::string>(c.writer)) << c.writer;
    } else {
      EXPECT_EQ(writer, std::nullopt) << *writer;
    }
  }
  // No list at all lets everyone in.
  SECURITY_DESCRIPTOR open{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&open, admins, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  EXPECT_EQ(foreign_writer(&open), std::optional<std::string>("everyone"));
}

// A helper in a folder the user owns (as the test's own folder is) is not
// made a LocalSystem service, and nothing of it is registered.
TEST(HelperService, IsNotInstalledFromAFolderAUserMayWrite) {
  pelvorn::testing::TempDir dir;
  const auto image = dir.path() / "pelvorn-helper.exe";
  { std::FILE* f = _wfopen(image.c_str(), L"wb"); ASSERT_TRUE(f); std::fclose(f); }
  ServiceOptions o;
  o.name = "PelvornTestImage" + std::to_string(GetCurrentProcessId()) + std::to_string(std::random_device{}() % 100000);
  o.display_name = o.name;
  auto manager = make_service_manager(o);
  auto created = manager->create(image);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("not only by administrators"), std::string::npos) << created.error();
  EXPECT_EQ(manager->query().value_or(ServiceState::Other), ServiceState::NotInstalled);
  (void)manager->remove();
}

}  // namespace
}  // namespace pelvorn::platform::windows
