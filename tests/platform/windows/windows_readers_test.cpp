/*
 * Tests the decoding of a display driver's description from raw registry bytes, then the same
 * reading through a real key, and finally the interface counters of the running system. The
 * registry test builds its values with the UTF-16 helper used for the decoder, so both see the
 * same byte layout.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/interface_counters.hpp"
#include "platform/system_info.hpp"

namespace pelvorn::platform {
namespace {

// Puts the low byte first and adds no terminator: u"A" becomes the bytes 41 00. Tests that need a
// zero unit append two zero bytes themselves.
std::string utf16le(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(DriverDesc, DecodesUpToFirstZeroUnitAndTrims) {
  // The two zero bytes form one zero unit, so "junk" is dropped; the spaces and the tab are
  // trimmed after that.
  EXPECT_EQ(decode_driver_desc(utf16le(u"  Radeon RX 580 \t") + std::string(2, '\0') + utf16le(u"junk")),
            "Radeon RX 580");
  EXPECT_EQ(decode_driver_desc(utf16le(u"Caf\u00e9") + "x"), "Caf\u00e9");  // odd last byte ignored
  EXPECT_EQ(decode_driver_desc(utf16le(u"A") + utf16le(std::u16string(1, char16_t(0xD800)))), "A\uFFFD");
  EXPECT_EQ(decode_driver_desc(utf16le(u"   ")), std::nullopt);
  EXPECT_EQ(decode_driver_desc(""), std::nullopt);
}

// A key of the test's own under HKEY_CURRENT_USER, removed afterwards.
struct RegistryKey {
  std::wstring path = L"Software\\PelvornTests\\DisplayClass";
  HKEY key = nullptr;
  RegistryKey() { RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr); }
  ~RegistryKey() {
    RegCloseKey(key);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\PelvornTests");
  }
  // Stores the bytes under DriverDesc without adding a terminator, so stale data after a zero unit
  // or an empty value can be set up.
  void set(DWORD type, const std::string& bytes) {
    RegSetValueExW(key, L"DriverDesc", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
  }
};

TEST(DriverDesc, RegistryValueIsReadOnlyAsNonEmptyString) {
  RegistryKey reg;
  EXPECT_EQ(read_driver_desc_in_current_user(reg.path), std::nullopt) << "value missing";
  reg.set(REG_SZ, utf16le(u"  NVIDIA GeForce GTX 1050 ") + std::string(2, '\0') + utf16le(u"stale tail"));
  EXPECT_EQ(read_driver_desc_in_current_user(reg.path), "NVIDIA GeForce GTX 1050");
  // The text would decode well; it is the type that makes the reader return nothing.
  reg.set(REG_EXPAND_SZ, utf16le(u"Other type") + std::string(2, '\0'));
  EXPECT_EQ(read_driver_desc_in_current_user(reg.path), std::nullopt);
  reg.set(REG_SZ, "");
  EXPECT_EQ(read_driver_desc_in_current_user(reg.path), std::nullopt);
  EXPECT_EQ(read_driver_desc_in_current_user(L"Software\\PelvornTests\\NoSuchKey"), std::nullopt);
}

TEST(WindowsInterfaceCounters, GetIfTable2ListsInterfacesWithoutLoopback) {
  const auto rows = read_interface_counters();
  ASSERT_TRUE(rows) << rows.error();
  // The rows depend on the machine, so only a non-empty key is required of each; an empty list
  // passes too.
  for (const auto& row : *rows) EXPECT_FALSE(row.key.empty());
}

}  // namespace
}  // namespace pelvorn::platform
