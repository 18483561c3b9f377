/*
 * Keeps the system's autostart entry and the two stored settings in step with the running
 * executable. The entry is written by set_autostart, which the reconcile and the user's switch go
 * through, and by refresh_run_entry; both turn development builds away before writing. A build is
 * judged by folder names in its path and by a CMakeCache.txt above it. In the reconcile the stored
 * choice decides, whereas get_enabled lets the entry decide and corrects the store.
 */
#include "autostart/autostart.hpp"

#include <array>
#include <cstdio>
#include <system_error>

#include "core/text.hpp"
#include "platform/autostart.hpp"
#include "platform/paths.hpp"
#include "platform/system_name.hpp"
#include "storage/storage_error.hpp"

namespace pelvorn::autostart {

namespace {

// The log lines name the entry the system keeps, and the system.
std::string removed_line() {
  return "Pelvorn: removed the development-build autostart entry from " + std::string(platform::autostart_entry_label());
}
std::string refreshed_line() {
  return "Pelvorn: refreshed " + std::string(platform::autostart_entry_label()) + " path to current install";
}
std::string reconciled_line() {
  return "Pelvorn: " + std::string(platform::autostart_entry_label()) + " reconciled (start with " +
         std::string(platform::system_display_name()) + " \u2192 --tray)";
}

// Must stay lower case, as the searched text is lower-cased first. The closing separator keeps a
// folder such as "\target\debugger\" from matching.
constexpr std::array<std::string_view, 4> kDevBuildMarkers = {
    "\\target\\debug\\", "/target/debug/", "\\target\\release\\", "/target/release/"};

// An entry that starts a development build: by the folder names in its text,
// or by the build tree its program lies in.
bool names_development_build(std::string_view command) {
  if (is_dev_build_path(command)) return true;
  auto program = platform::autostart_program(command);
  return program && in_cmake_build_tree(*program);
}

void print_to_stderr(std::string_view line) {
  // The explicit length is needed because a string_view need not end in a NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace

bool is_dev_build_path(std::string_view path_text) {
  const std::string lower = text::ascii_lower(text::utf8_lossy(path_text));
  for (auto marker : kDevBuildMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool in_cmake_build_tree(const std::filesystem::path& executable) {
  std::error_code ec;
  for (auto dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    // With the error code overload, a folder that cannot be examined counts as holding no cache
    // file instead of throwing.
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return true;
    // A root folder is its own parent, so without this break an absolute path would loop forever.
    if (dir == dir.parent_path()) break;
  }
  return false;
}

bool is_development_build(const std::filesystem::path& executable) {
  return is_dev_build_path(platform::path_text(executable)) || in_cmake_build_tree(executable);
}

// For comparison only; the result is never written to the entry. For example,
// "C:/Apps/Pelvorn.exe" in quotes, then two blanks and --tray, becomes c:\apps\pelvorn.exe --tray.
std::string normalize_run_command(std::string_view command) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t i = 0; i < command.size();) {
    const std::size_t start = i;
    const char32_t c = text::decode_utf8(command, i);
    if (text::is_unicode_space(c)) {
      // A blank is only noted here and written before the next kept character, so leading and
      // trailing white space vanishes.
      pending_blank = !out.empty();
      continue;
    }
    if (c == U'"') continue;
    if (pending_blank) out += ' ';
    pending_blank = false;
    if (c == U'/') {
      out += '\\';
    } else {
      out.append(command.substr(start, i - start));
    }
  }
  return text::ascii_lower(out);
}

Autostart::Autostart(std::shared_ptr<platform::AutostartEntry> entry, ExecutablePath executable, LinePrinter print)
    : entry_(std::move(entry)), executable_(std::move(executable)), print_(std::move(print)) {}

std::expected<void, std::string> Autostart::set_autostart(bool on) {
  // Removal comes before the build check, so a development build can still turn autostart off.
  if (!on) return entry_->remove();
  auto exe = executable_();
  if (!exe) return std::unexpected(exe.error());
  if (is_development_build(*exe)) return std::unexpected(std::string(kDevelopmentBuildRefusal));
  return entry_->write(platform::autostart_command(*exe));
}

void Autostart::refresh_run_entry() {
  auto stored = entry_->read();
  // No entry, or one that cannot be read, ends the refresh: it never creates an entry.
  if (!stored) return;
  if (names_development_build(*stored)) {
    (void)entry_->remove();
    print_(removed_line());
    return;
  }
  auto exe = executable_();
  // A development build leaves an installed program's entry as it is.
  if (!exe || is_development_build(*exe)) return;
  const std::string expected = platform::autostart_command(*exe);
  if (normalize_run_command(*stored) == normalize_run_command(expected)) return;
  if (auto written = entry_->write(expected); written) {
    print_(refreshed_line());
  } else {
    print_("Pelvorn: could not refresh autostart path (" + written.error() + ")");
  }
}

std::expected<void, std::string> Autostart::reconcile_autostart(storage::Storage& store) {
  auto choice = storage::get_meta(store, kEnabledKey);
  if (!choice) return std::unexpected(storage::format_storage_error(choice.error()));
  // An absent choice falls through to the on branch, as does any text but "0".
  if (*choice == "0") {
    (void)set_autostart(false);
    return {};
  }
  // A refused or failed write returns before the store is touched, so the remembered choice stays
  // as it was.
  if (auto on = set_autostart(true); !on) {
    print_("Pelvorn: autostart reconcile failed (" + on.error() + ")");
    return {};
  }
  for (auto key : {kConfiguredKey, kEnabledKey}) {
    if (auto r = storage::upsert_meta(store, key, "1"); !r) {
      return std::unexpected(storage::format_storage_error(r.error()));
    }
  }
  print_(reconciled_line());
  return {};
}

std::expected<bool, std::string> Autostart::get_enabled(storage::Storage& store) {
  const bool present = entry_->read().has_value();
  auto choice = storage::get_meta(store, kEnabledKey);
  if (!choice) return std::unexpected(storage::format_storage_error(choice.error()));
  const bool stored_on = *choice == "1";
  // Only a stored "1" is rewritten; an absent choice stays absent, so the next reconcile still
  // takes it as on.
  if (!present) {
    if (stored_on) (void)storage::upsert_meta(store, kEnabledKey, "0");
    return false;
  }
  if (!stored_on) {
    (void)storage::upsert_meta(store, kEnabledKey, "1");
    (void)storage::upsert_meta(store, kConfiguredKey, "1");
  }
  return true;
}

std::expected<bool, std::string> Autostart::set_enabled(storage::Storage& store, bool enabled) {
  // The entry goes first, so a refusal leaves the stored choice untouched; a store failure after
  // it does not undo the entry.
  if (auto r = set_autostart(enabled); !r) return std::unexpected(r.error());
  if (auto r = storage::upsert_meta(store, kEnabledKey, enabled ? "1" : "0"); !r) {
    return std::unexpected(storage::format_storage_error(r.error()));
  }
  if (auto r = storage::upsert_meta(store, kConfiguredKey, "1"); !r) {
    return std::unexpected(storage::format_storage_error(r.error()));
  }
  return enabled;
}

Autostart& system_autostart() {
  // Built on the first call and shared by all later callers.
  static Autostart instance(std::shared_ptr<platform::AutostartEntry>(platform::make_autostart_entry()),
                            platform::current_executable_path, print_to_stderr);
  return instance;
}

}  // namespace pelvorn::autostart
