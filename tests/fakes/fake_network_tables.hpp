#pragma once
// Fixed TCP and UDP tables in place of the system's, recording the order in
// which they are read.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/network_tables.hpp"

namespace pelvorn::fakes {

class FakeNetworkTables final : public platform::NetworkTables {
 public:
  using Family = platform::AddressFamily;

  void set_tcp(Family family, const std::vector<platform::TcpRow>& rows) {
    platform::TableBytes t;
    platform::begin_table(t);
    for (const auto& r : rows) platform::append_tcp_row(t, family, r);
    platform::finish_table(t, static_cast<std::uint32_t>(rows.size()));
    tables_[{"tcp", family}] = std::move(t);
  }
  void set_udp(Family family, const std::vector<platform::UdpRow>& rows) {
    platform::TableBytes t;
    platform::begin_table(t);
    for (const auto& r : rows) platform::append_udp_row(t, family, r);
    platform::finish_table(t, static_cast<std::uint32_t>(rows.size()));
    tables_[{"udp", family}] = std::move(t);
  }
  // The read of this table fails with the text.
  void fail(const std::string& transport, Family family, std::string error) {
    tables_[{transport, family}] = std::unexpected(std::move(error));
  }

  platform::TableResult read_tcp_table(Family family) override { return read("tcp", family); }
  platform::TableResult read_udp_table(Family family) override { return read("udp", family); }

  // "tcp4", "tcp6", "udp4", "udp6" in the order read.
  const std::vector<std::string>& reads() const { return reads_; }

 private:
  platform::TableResult read(const std::string& transport, Family family) {
    reads_.push_back(transport + (family == Family::ipv4 ? "4" : "6"));
    if (const auto it = tables_.find({transport, family}); it != tables_.end()) return it->second;
    return platform::TableBytes{0, 0, 0, 0};
  }

  std::map<std::pair<std::string, Family>, platform::TableResult> tables_;
  std::vector<std::string> reads_;
};

}  // namespace pelvorn::fakes
