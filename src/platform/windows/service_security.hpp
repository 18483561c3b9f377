#pragma once
// What guards the helper's LocalSystem service: who may start it, how it
// comes back after a crash, and the check that its image cannot be
// replaced by anyone but administrators.

#include <windows.h>

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace pelvorn::platform::windows {

// The service's access list: SYSTEM and administrators as the system gives
// a new service; interactive users may start it, read its status and read
// this list, so the unelevated program starts the installed service
// without a consent prompt. Nothing else: no stop, no configuration.
inline constexpr wchar_t kHelperServiceSddl[] =
    L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;RPLCRC;;;IU)";

// After a crash the service manager starts it again: 5 s, 30 s, then every
// 60 s; a day without a crash starts the count again.
inline constexpr std::array<SC_ACTION, 3> kHelperRestartActions{{
    {SC_ACTION_RESTART, 5000},
    {SC_ACTION_RESTART, 30000},
    {SC_ACTION_RESTART, 60000},
}};
inline constexpr DWORD kHelperFailureResetSeconds = 24 * 60 * 60;

// Writes the access list and the restart actions onto an open service
// (opened with WRITE_DAC, SERVICE_CHANGE_CONFIG and SERVICE_START).
std::expected<void, std::string> secure_helper_service(SC_HANDLE service);

// Who besides SYSTEM, the administrators and TrustedInstaller may change
// what the descriptor guards: write into it, delete it or a child, change
// its access list or owner (an owner may always change the list). Allow
// entries that only pass down to children do not count. The first such
// account as a SID string ("everyone" for no list at all), or none.
std::optional<std::string> foreign_writer(PSECURITY_DESCRIPTOR descriptor);

// The helper's image and the folder it lies in may be written only by
// SYSTEM and the administrators: a LocalSystem service started from a
// folder a user can write runs whatever that user puts there.
std::expected<void, std::string> check_image_protected(const std::filesystem::path& image);

}  // namespace pelvorn::platform::windows
