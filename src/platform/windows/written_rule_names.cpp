/*
 * Stores a list of names in one registry value and reads it back. load fetches the raw UTF-16
 * block and cuts it at the NULs; keep builds such a block and replaces the whole value. The object
 * holds just the place of the value and opens the key anew for each call, so nothing is cached
 * between them.
 */
#include "platform/windows/written_rule_names.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform::windows {

namespace {

class RegistryNames final : public WrittenRuleNames {
 public:
  RegistryNames(HKEY root, std::wstring key_path, std::wstring value_name)
      : root_(root), key_path_(std::move(key_path)), value_name_(std::move(value_name)) {}

  std::expected<std::vector<std::string>, std::string> load() override {
    // A too small buffer tells the size needed; the value may grow between
    // two reads, so ask until it fits.
    DWORD bytes = 0;
    // Starts as "more data" so that the loop runs at least once.
    LONG rc = ERROR_MORE_DATA;
    std::vector<wchar_t> data;
    while (rc == ERROR_MORE_DATA) {
      // Checked before the buffer is allocated, so an oversized value costs no memory.
      if (bytes > kWrittenNamesLimit) {
        return std::unexpected("registry read failed: the value is larger than " +
                               std::to_string(kWrittenNamesLimit) + " bytes");
      }
      // The first round offers 2 characters, 4 bytes. If the value needs 100 bytes, the call
      // reports that and the next round offers 52 characters, 104 bytes.
      data.assign(bytes / sizeof(wchar_t) + 2, L'\0');
      bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      rc = RegGetValueW(root_, key_path_.c_str(), value_name_.c_str(), RRF_RT_REG_MULTI_SZ, nullptr, data.data(),
                        &bytes);
    }
    // A missing key or value is an empty list, not a failure, as on a first run.
    if (rc == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    if (rc != ERROR_SUCCESS) return std::unexpected("registry read failed: " + win32_error_text(rc));
    std::vector<std::string> names;
    const std::size_t units = std::min<std::size_t>(bytes / sizeof(wchar_t), data.size());
    std::size_t start = 0;
    // Each NUL ends a name, and empty stretches are skipped. For a, NUL, b, NUL, NUL the names end
    // at 1 and 3, and the last NUL adds nothing. Characters after the last NUL are ignored.
    for (std::size_t i = 0; i < units; ++i) {
      if (data[i] != L'\0') continue;
      if (i > start) {
        names.push_back(text::utf16_to_utf8(
            std::u16string_view(reinterpret_cast<const char16_t*>(data.data() + start), i - start)));
      }
      start = i + 1;
    }
    return names;
  }

  std::expected<void, std::string> keep(const std::vector<std::string>& names) override {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(root_, key_path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                              &key, nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected("registry create failed: " + win32_error_text(rc));
    std::u16string data;
    for (const auto& n : names) {
      if (n.empty()) continue;  // an empty string would end the list
      data += text::utf8_to_utf16(n);
      data.push_back(u'\0');
    }
    // The extra NUL ends the list: "a" and "bc" make 6 units, 12 bytes. An empty list is stored as
    // this NUL alone.
    data.push_back(u'\0');
    rc = RegSetValueExW(key, value_name_.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size() * sizeof(char16_t)));
    // The names matter only after a restart, so they go to disk now rather
    // than at the registry's next lazy flush.
    const LONG flushed = rc == ERROR_SUCCESS ? RegFlushKey(key) : ERROR_SUCCESS;
    // Closed before either result is looked at, so the error returns below do not leak the key.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::unexpected("registry set failed: " + win32_error_text(rc));
    if (flushed != ERROR_SUCCESS) return std::unexpected("registry flush failed: " + win32_error_text(flushed));
    return {};
  }

 private:
  HKEY root_;
  std::wstring key_path_;
  std::wstring value_name_;
};

}  // namespace

std::unique_ptr<WrittenRuleNames> registry_written_names(HKEY root, std::wstring key_path, std::wstring value_name) {
  return std::make_unique<RegistryNames>(root, std::move(key_path), std::move(value_name));
}

}  // namespace pelvorn::platform::windows
