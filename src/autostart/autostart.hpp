#pragma once
// Starting `pelvorn` hidden in the tray when the user logs on: the one
// autostart entry of the program (platform/autostart.hpp), kept pointed at
// the executable that is actually installed, never at a development build,
// and the two settings keys that remember the user's choice.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"
#include "storage/storage.hpp"

namespace pelvorn::autostart {

// "1" or "0"; absent counts as on. Only exactly "0" keeps autostart off.
inline constexpr std::string_view kEnabledKey = "autostart_enabled";
// "1" once the program has written the choice; never read.
inline constexpr std::string_view kConfiguredKey = "autostart_configured";

// Why a development build is never registered.
inline constexpr std::string_view kDevelopmentBuildRefusal =
    "autostart cannot use a development build; install a release bundle first";

// True when the text, ASCII-lower-cased, holds one of the folders where
// unpackaged builds are put ("\target\debug\", "/target/release/", ...).
bool is_dev_build_path(std::string_view path_text);
// True when a folder at or above the executable's folder holds a
// CMakeCache.txt: the executable is inside a CMake build tree.
bool in_cmake_build_tree(const std::filesystem::path& executable);
// Either of the two tests above.
bool is_development_build(const std::filesystem::path& executable);

// The form in which two command lines are compared: quotes dropped, '/' as
// '\', white-space runs as one blank (none at the ends), ASCII-lower-cased.
std::string normalize_run_command(std::string_view command);

using ExecutablePath = std::function<std::expected<std::filesystem::path, std::string>()>;
using LinePrinter = std::function<void(std::string_view line)>;

class Autostart {
 public:
  Autostart(std::shared_ptr<platform::AutostartEntry> entry, ExecutablePath executable, LinePrinter print);

  // The stored command line, or the error of reading it ("not set" when
  // there is no entry).
  std::expected<std::string, std::string> read_run_entry() { return entry_->read(); }

  // On: writes the entry for the running executable (refused for a
  // development build). Off: removes the entry.
  std::expected<void, std::string> set_autostart(bool on);

  // Start-up hygiene, never fails: removes an entry that names a development
  // build, or points an entry at another install to the running executable.
  void refresh_run_entry();

  // The stored choice wins over the entry: "0" removes it, anything else
  // writes it and stores "1". Only store failures come back; the entry's own
  // failures are printed.
  std::expected<void, std::string> reconcile_autostart(storage::Storage& store);

  // get_autostart_enabled: the entry wins over the stored choice, which is
  // brought in line with it.
  std::expected<bool, std::string> get_enabled(storage::Storage& store);
  // set_autostart_enabled: changes the entry, then stores the choice.
  std::expected<bool, std::string> set_enabled(storage::Storage& store, bool enabled);

 private:
  std::shared_ptr<platform::AutostartEntry> entry_;
  ExecutablePath executable_;
  LinePrinter print_;
};

// The program's own: the user's entry, the running executable and standard
// error.
Autostart& system_autostart();

}  // namespace pelvorn::autostart
