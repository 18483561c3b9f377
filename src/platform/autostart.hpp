#pragma once
// The per-user entry that starts the program when the user logs on: the
// value "Pelvorn" of the registry key
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run on Windows, the XDG
// autostart entry "pelvorn.desktop" on Linux. Every operation answers with
// success or an error text; none of them stops the process.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelvorn::platform {

// The error of a read that found no entry (or one it cannot read).
inline constexpr std::string_view kAutostartNotSet = "not set";

class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  // The stored command line, or "not set".
  virtual std::expected<std::string, std::string> read() = 0;
  // Stores the command line in place of what was there.
  virtual std::expected<void, std::string> write(std::string_view command) = 0;
  // Removes the entry; removing a missing entry succeeds.
  virtual std::expected<void, std::string> remove() = 0;
};

// The command line that starts the executable hidden in the tray: the
// quoted path (quoted as this platform's entry wants it), then " --tray".
std::string autostart_command(const std::filesystem::path& executable);

// The program a stored command line starts: its first word, with its quotes
// taken off; none when the line holds no word.
std::optional<std::filesystem::path> autostart_program(std::string_view command);

// How the log lines name the entry: "HKCU Run" on Windows, "XDG autostart"
// on Linux.
std::string_view autostart_entry_label();

// The user's entry. On Linux the file is $XDG_CONFIG_HOME/autostart/
// pelvorn.desktop ($HOME/.config when the variable is unset or relative),
// looked up again by every operation.
std::unique_ptr<AutostartEntry> make_autostart_entry();

}  // namespace pelvorn::platform
