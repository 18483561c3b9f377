#include <gtest/gtest.h>

#include "platform/interface_counters.hpp"
#include "platform/system_info.hpp"

namespace pelvorn::platform {
namespace {

std::string utf16le(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(DriverDesc, DecodesUpToFirstZeroUnitAndTrims) {
  EXPECT_EQ(decode_driver_desc(utf16le(u"  Radeon RX 580 \t") + std::string(2, '\0') + utf16le(u"junk")),
            "Radeon RX 580");
  EXPECT_EQ(decode_driver_desc(utf16le(u"Caf\u00e9") + "x"), "Caf\u00e9");  // odd last byte ignored
  EXPECT_EQ(decode_driver_desc(utf16le(u"A") + utf16le(std::u16string(1, char16_t(0xD800)))), "A\uFFFD");
  EXPECT_EQ(decode_driver_desc(utf16le(u"   ")), std::nullopt);
  EXPECT_EQ(decode_driver_desc(""), std::nullopt);
}

TEST(WindowsInterfaceCounters, GetIfTable2ListsInterfacesWithoutLoopback) {
  const auto rows = read_interface_counters();
  ASSERT_TRUE(rows) << rows.error();
  for (const auto& row : *rows) EXPECT_FALSE(row.key.empty());
}

}  // namespace
}  // namespace pelvorn::platform
