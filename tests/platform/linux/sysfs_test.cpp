/*
 * Exercises the Linux readers for interface counters, CPU time, memory and display adapter.
 * Directory-based readers get a small fake tree built in a TempDir, which keeps results
 * independent of the host, while the parsers take text directly. One counter test reads the live
 * machine and so checks just what holds on any host.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/interface_counters.hpp"
#include "platform/system_info.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

using pelvorn::testing::TempDir;

// Creating the parents first matters because ofstream does not make directories. The temporary
// stream closes at the end of its statement, so the text is on disk before a reader runs.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

void add_interface(const TempDir& dir, const std::string& name, int type, const std::string& operstate,
                   const std::string& flags, std::uint64_t rx, std::uint64_t tx, int index = 2) {
  const auto base = dir / name;
  write(base / "ifindex", std::to_string(index) + "\n");
  write(base / "type", std::to_string(type) + "\n");
  write(base / "operstate", operstate + "\n");
  write(base / "flags", flags + "\n");
  write(base / "statistics" / "rx_bytes", std::to_string(rx) + "\n");
  write(base / "statistics" / "tx_bytes", std::to_string(tx) + "\n");
}

// Bit 0 of flags is the administrative up bit: 0x1091 has it and 0x1090 does not, which separates
// tun0 from tun1. It decides for unknown state alone, since wlan0 has it set yet is left out as
// dormant.
TEST(LinuxInterfaceCounters, CountsUpInterfacesAndAdministrativelyUpUnknownOnes) {
  TempDir dir;
  add_interface(dir, "eth0", 1, "up", "0x1003", 1000, 200, 2);
  add_interface(dir, "lo", 772, "unknown", "0x9", 5000, 5000, 1);        // loopback
  add_interface(dir, "tun0", 65534, "unknown", "0x1091", 300, 40, 9);    // no link state, up
  add_interface(dir, "tun1", 65534, "unknown", "0x1090", 7, 7);          // no link state, down
  add_interface(dir, "ifb0", 1, "down", "0x82", 9, 9);
  add_interface(dir, "wlan0", 1, "dormant", "0x1003", 9, 9);
  add_interface(dir, "broken", 1, "up", "0x1003", 0, 0);
  std::filesystem::remove(dir / "broken" / "statistics" / "tx_bytes");  // unreadable: skipped
  add_interface(dir, "noindex", 1, "up", "0x1003", 5, 5);
  std::filesystem::remove(dir / "noindex" / "ifindex");

  const auto rows = read_interface_counters_at(dir.path());
  ASSERT_TRUE(rows) << rows.error();
  // Rows are checked by position, so the reader must order them itself; directory iteration
  // promises no order. The size assertion guards the indexing below.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].key, "eth0#2");
  EXPECT_EQ((*rows)[0].in_octets, 1000u);
  EXPECT_EQ((*rows)[0].out_octets, 200u);
  EXPECT_EQ((*rows)[1].key, "tun0#9");
  EXPECT_EQ((*rows)[1].in_octets, 300u);

  EXPECT_FALSE(read_interface_counters_at(dir / "missing"));
}

TEST(LinuxInterfaceCounters, RealMachineHasReadableCounters) {
  const auto rows = read_interface_counters();
  ASSERT_TRUE(rows) << rows.error();
  // An empty list passes, as on a host with nothing but loopback. The "#" in the prefix keeps
  // other names starting with "lo" from matching.
  for (const auto& row : *rows) EXPECT_FALSE(row.key.starts_with("lo#")) << row.key;
}

TEST(LinuxProcStat, SumsTheFirstEightFieldsWithIdleAndIowaitAsIdle) {
  // Total is 513 and busy is 513 - 400 - 50 = 63. The trailing 90 and 10 are guest times, which
  // the kernel already counts in user and nice.
  const auto t = parse_proc_stat("cpu  10 2 30 400 50 6 7 8 90 10\ncpu0 1 1 1 1 1 1 1 1\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->total, 10u + 2 + 30 + 400 + 50 + 6 + 7 + 8);
  EXPECT_EQ(t->busy, 10u + 2 + 30 + 6 + 7 + 8);
  EXPECT_FALSE(parse_proc_stat("cpu0 1 2 3 4\n"));
  EXPECT_FALSE(parse_proc_stat("cpu 1 x 3 4 5\n"));
}

TEST(LinuxMeminfo, ReadsTotalAndAvailableInBytes) {
  const auto m = parse_meminfo("MemTotal:       2048 kB\nMemFree:  100 kB\nMemAvailable:   1024 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total_bytes, 2048u * 1024);
  EXPECT_EQ(m->available_bytes, 1024u * 1024);
  // MemAvailable is required; without it parsing fails.
  EXPECT_FALSE(parse_meminfo("MemTotal: 2048 kB\n"));
}

TEST(LinuxDisplayAdapter, NamesFirstCardFromPciIdsElseDriverAndId) {
  TempDir dir;
  const auto drm = dir / "drm";
  // card1 is written before card0, so creation order cannot explain card0 being chosen.
  write(drm / "card1" / "device" / "uevent", "DRIVER=nouveau\nPCI_ID=10DE:1C82\n");
  write(drm / "card0" / "device" / "uevent", "DRIVER=i915\nPCI_ID=8086:3E92\nPCI_SUBSYS_ID=1028:0869\n");
  write(drm / "card0-HDMI-A-1" / "status", "connected\n");
  const auto ids = dir / "pci.ids";
  // IDs here are lower case but upper case in uevent, so matching must ignore case. Lines with two
  // tabs name subsystems and stay out of the result.
  write(ids,
        "# comment\n"
        "10de  NVIDIA Corporation\n"
        "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
        "8086  Intel Corporation\n"
        "\t3e91  CoffeeLake-S GT2 [UHD Graphics 630]\n"
        "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
        "\t\t1028 0869  Vostro 3470\n");

  EXPECT_EQ(read_display_adapter_name_at(drm, ids), "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
  EXPECT_EQ(read_display_adapter_name_at(drm, dir / "no-pci.ids"), "i915 (8086:3E92)");
  EXPECT_EQ(read_display_adapter_name_at(dir / "no-drm", ids), std::nullopt);
}

}  // namespace
}  // namespace pelvorn::platform
