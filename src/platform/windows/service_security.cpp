/*
 * Applies the helper service's access list and restart actions, and decides whether its executable
 * could be changed by an account outside a short trusted set. check_image_protected reads the
 * owner and access list of the image and of its folder and passes each descriptor to
 * foreign_writer, which names the first outside account that could write. Doubtful cases, such as
 * an unreadable list or an invalid account, count as a refusal.
 */
#include "platform/windows/service_security.hpp"

#include <aclapi.h>
#include <sddl.h>

#include "platform/paths.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform::windows {

namespace {

// What lets an account replace or change a file or a folder's content.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                     MAXIMUM_ALLOWED;

// NT SERVICE\TrustedInstaller, which owns the system's own folders.
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// A null or malformed SID is not trusted, nor is one that cannot be compared because the
// installer's SID fails to convert.
bool is_trusted(PSID sid) {
  if (!sid || !IsValidSid(sid)) return false;
  for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
    if (IsWellKnownSid(sid, type)) return true;
  }
  PSID installer = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstaller, &installer)) return false;
  const bool same = EqualSid(sid, installer) != FALSE;
  LocalFree(installer);
  return same;
}

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string out;
  for (const wchar_t* c = text; *c; ++c) out += static_cast<char>(*c);  // a SID string is ASCII
  LocalFree(text);
  return out;
}

}  // namespace

std::expected<void, std::string> secure_helper_service(SC_HANDLE service) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kHelperServiceSddl, SDDL_REVISION_1, &sd, nullptr)) {
    return std::unexpected("ConvertStringSecurityDescriptorToSecurityDescriptorW: " + last_error_text());
  }
  const BOOL set = SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, sd);
  // Saved before LocalFree, which may change the last error; it is used only if the call failed.
  const DWORD set_error = GetLastError();
  LocalFree(sd);
  if (!set) return std::unexpected("SetServiceObjectSecurity: " + win32_error_text(set_error));

  // The structure takes a pointer to non-const actions, so the constant array is copied; the copy
  // must live until the call below.
  std::array<SC_ACTION, kHelperRestartActions.size()> actions = kHelperRestartActions;
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kHelperFailureResetSeconds;
  failure.cActions = static_cast<DWORD>(actions.size());
  failure.lpsaActions = actions.data();
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return std::unexpected("ChangeServiceConfig2W (failure actions): " + last_error_text());
  }
  return {};
}

// Returns no value when only trusted accounts can write. The owner is tested first, since an owner
// can rewrite the list whatever it says now.
std::optional<std::string> foreign_writer(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !is_trusted(owner)) return sid_text(owner);
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return std::string("an unreadable list");
  if (!present || !dacl) return std::string("everyone");  // no list: no limits
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return std::string("an unreadable list");
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Deny entries are skipped, not subtracted, so an account both denied and allowed write access
    // is still reported.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is the first DWORD of a variable-length SID stored inside the entry itself.
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    // One shared bit is enough: read and execute, 0x1200A9, shares none and passes, while modify,
    // 0x1301BF, includes FILE_WRITE_DATA and DELETE.
    if ((allowed->Mask & kWriteRights) && !is_trusted(sid)) return sid_text(sid);
  }
  return std::nullopt;
}

std::expected<void, std::string> check_image_protected(const std::filesystem::path& image) {
  // The folder counts too, because a right to delete its children lets an account swap the image
  // without any right on the file.
  for (const std::filesystem::path& p : {image, image.parent_path()}) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    // This call returns its error code directly, so GetLastError is not consulted.
    const DWORD read = GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, nullptr, nullptr, &sd);
    if (read != ERROR_SUCCESS) {
      return std::unexpected("the access list of " + path_text(p) + " cannot be read: " + win32_error_text(read));
    }
    const std::optional<std::string> writer = foreign_writer(sd);
    // writer holds its own string, so the descriptor can be freed before the message is built.
    LocalFree(sd);
    if (writer) {
      return std::unexpected(path_text(p) + " can be changed by " + *writer +
                             ", not only by administrators: the helper service is not installed from there");
    }
  }
  return {};
}

}  // namespace pelvorn::platform::windows
