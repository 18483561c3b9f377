/*
 * Runs the connection reset against a made-up process list and TCP table, with a cutter that notes
 * the rows it is handed. The program's path selects process ids, the ids and the row states select
 * rows, and the result counts the cuts that succeeded. The local port serves as a tag telling
 * which rows were picked.
 */
#include <gtest/gtest.h>

#include "fakes/fake_network_tables.hpp"
#include "firewall/rule_support.hpp"

namespace pelvorn::firewall {
namespace {

using platform::AddressFamily;
using platform::TcpRow;

struct RecordingCutter final : platform::TcpConnectionCutter {
  std::vector<TcpRow> cut_rows;
  bool succeed = true;
  bool cut(const TcpRow& row) override {
    cut_rows.push_back(row);
    return succeed;
  }
};

TcpRow row(std::uint32_t state, std::uint32_t pid, std::uint16_t local_port) {
  TcpRow r;
  r.state = state;
  r.pid = pid;
  r.local_port = local_port;
  r.local.bytes = {127, 0, 0, 1};
  r.remote.bytes = {127, 0, 0, 1};
  r.remote_port = 443;
  return r;
}

TEST(ResetAppConnections, CutsOnlyLiveConnectionsOfEveryProcessOfTheProgram) {
  // Processes 10 and 11 are the same program, although case, slashes and the prefix differ.
  const process::ProcessTable processes = {
      {10, {"app.exe", "C:\\Apps\\App.exe"}},
      {11, {"app.exe", "\\\\?\\c:/apps/app.EXE"}},
      {12, {"app.exe", std::nullopt}},  // no path: never matched
      {13, {"other.exe", "C:\\Other\\other.exe"}},
  };
  fakes::FakeNetworkTables tables;
  // Ports 1, 5 and 6 (states 5, 3 and 7) are expected; states 2, 11 and 8 are passed over.
  tables.set_tcp(AddressFamily::ipv4, {row(5, 10, 1), row(2, 10, 2), row(11, 10, 3), row(8, 10, 4), row(3, 11, 5),
                                       row(7, 11, 6), row(5, 12, 7), row(5, 13, 8)});
  RecordingCutter cutter;
  EXPECT_EQ(reset_app_tcp_connections("C:\\Apps\\app.exe", processes, tables, cutter), 3u);
  std::vector<std::uint16_t> ports;
  for (const auto& r : cutter.cut_rows) ports.push_back(r.local_port);
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{1, 5, 6}));

  // A refused cut must not be counted, so the same three candidates now give 0.
  cutter.succeed = false;
  EXPECT_EQ(reset_app_tcp_connections("C:\\Apps\\app.exe", processes, tables, cutter), 0u);
}

TEST(ResetAppConnections, ProgramNotRunningReadsNoTable) {
  fakes::FakeNetworkTables tables;
  RecordingCutter cutter;
  EXPECT_EQ(reset_app_tcp_connections("C:\\gone.exe", {{1, {"x.exe", "C:\\x.exe"}}}, tables, cutter), 0u);
  EXPECT_TRUE(tables.reads().empty());
}

}  // namespace
}  // namespace pelvorn::firewall
