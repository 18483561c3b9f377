/*
 * Reads, writes and deletes the per-user registry value that holds the autostart command, and
 * builds and parses that command line. Each operation opens the key under HKEY_CURRENT_USER with
 * just the access it needs and closes it before returning, so no handle is kept between calls.
 */
#include <windows.h>

#include <algorithm>

#include "core/text.hpp"
#include "platform/autostart.hpp"
#include "platform/paths.hpp"
#include "platform/windows/run_key.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

namespace windows {

namespace {

// The read buffer: 2,048 bytes. A longer value cannot be read and counts as
// absent.
constexpr DWORD kReadUnits = 1024;

class RunKeyEntry final : public AutostartEntry {
 public:
  RunKeyEntry(std::wstring key_path, std::wstring value_name)
      : key_path_(std::move(key_path)), value_name_(std::move(value_name)) {}

  std::expected<std::string, std::string> read() override {
    auto key = open(KEY_QUERY_VALUE);
    if (!key) return std::unexpected(key.error());
    wchar_t buffer[kReadUnits];
    DWORD bytes = sizeof buffer;
    // RRF_NOEXPAND hands back a REG_EXPAND_SZ value as stored, with its %variables% left in place.
    const LONG rc = RegGetValueW(*key, nullptr, value_name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, nullptr, buffer,
                                 &bytes);
    RegCloseKey(*key);
    if (rc != ERROR_SUCCESS) return std::unexpected(std::string(kAutostartNotSet));
    // For a string the byte count includes the terminator: "ab" gives 6 bytes, so 3 units, and 2
    // once the NUL is dropped.
    std::size_t units = std::min<std::size_t>(bytes / sizeof(wchar_t), kReadUnits);
    if (bytes > 1 && units > 0) --units;  // the terminating NUL
    return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), units));
  }

  std::expected<void, std::string> write(std::string_view command) override {
    auto key = open(KEY_SET_VALUE);
    if (!key) return std::unexpected(key.error());
    const std::u16string data = text::utf8_to_utf16(command);
    // A REG_SZ size is in bytes and counts the terminating NUL, so a command of 10 units is stored
    // as 22 bytes.
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(char16_t));
    const LONG set = RegSetValueExW(*key, value_name_.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    // Closing before either result is checked releases the key on the failure path too; an error
    // from the set is reported first.
    const LONG closed = RegCloseKey(*key);
    if (set != ERROR_SUCCESS) return std::unexpected("registry set failed: " + win32_error_text(set));
    if (closed != ERROR_SUCCESS) return std::unexpected("registry close failed: " + win32_error_text(closed));
    return {};
  }

  std::expected<void, std::string> remove() override {
    auto key = open(KEY_SET_VALUE);
    if (!key) return std::unexpected(key.error());
    (void)RegDeleteValueW(*key, value_name_.c_str());  // a missing value is no error
    (void)RegCloseKey(*key);
    return {};
  }

 private:
  // The caller must close the returned key. A missing key is an error, since opening never creates
  // it.
  std::expected<HKEY, std::string> open(REGSAM access) const {
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, access, &key);
    if (rc != ERROR_SUCCESS) return std::unexpected("registry open failed: " + win32_error_text(rc));
    return key;
  }

  std::wstring key_path_;
  std::wstring value_name_;
};

}  // namespace

std::unique_ptr<AutostartEntry> make_run_key_entry(std::wstring key_path, std::wstring value_name) {
  return std::make_unique<RunKeyEntry>(std::move(key_path), std::move(value_name));
}

}  // namespace windows

// The quotes keep a path with spaces in one piece, so autostart_program can take it out again.
std::string autostart_command(const std::filesystem::path& executable) {
  return "\"" + path_text(executable) + "\" --tray";
}

// Takes the text between the quotes, or, without a leading quote, everything up to the first space
// or tab: "C:\My App\a.exe" --tray gives C:\My App\a.exe. A blank command or an empty pair of
// quotes gives nullopt.
std::optional<std::filesystem::path> autostart_program(std::string_view command) {
  std::string_view line = text::trim(command);
  if (line.empty()) return std::nullopt;
  std::string_view word;
  if (line.front() == '"') {
    line.remove_prefix(1);
    // Without a closing quote find returns npos, and substr then takes the rest of the line.
    word = line.substr(0, line.find('"'));
  } else {
    word = line.substr(0, line.find_first_of(" \t"));
  }
  if (word.empty()) return std::nullopt;
  return path_from_utf8(word);
}

std::string_view autostart_entry_label() { return "HKCU Run"; }

std::unique_ptr<AutostartEntry> make_autostart_entry() {
  return windows::make_run_key_entry(windows::kRunKeyPath, windows::kRunValueName);
}

}  // namespace pelvorn::platform
