#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "firewall/rule_support.hpp"
#include "platform/paths.hpp"

namespace pelvorn::firewall {
namespace {

// The test program itself is the blocked program: it listens on loopback
// and is connected to its own listener.
class SelfConnectedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cutting connections needs root";
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 8), 0);
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    address_ = addr;
    client_ = connect_to_listener();
    ASSERT_GE(client_, 0);
    server_ = accept_one();
    ASSERT_GE(server_, 0);
    const auto self = platform::current_executable_path();
    ASSERT_TRUE(self);
    program_ = self->string();
    processes_ = {{static_cast<std::uint32_t>(::getpid()), {"firewall_tests", program_}}};
  }

  void TearDown() override {
    for (int fd : {client_, server_, listener_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  int connect_to_listener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int accept_one() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return -1;
    return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  // Whether the listener still takes a new client.
  bool listener_alive() {
    const int fd = connect_to_listener();
    if (fd < 0) return false;
    const int accepted = accept_one();
    ::close(fd);
    if (accepted < 0) return false;
    ::close(accepted);
    return true;
  }

  // The error a read of fd ends with (0 when the read did not fail).
  static int read_error(int fd, int wait_ms = 30000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) return 0;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 ? errno : 0;
  }

  sockaddr_in address_{};
  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
  std::string program_;
  process::ProcessTable processes_;
};

// The machine's table, with something done to the connections after the
// table was read and before anything is cut.
class TablesThen final : public platform::NetworkTables {
 public:
  explicit TablesThen(std::function<void()> after) : real_(platform::open_network_tables()), after_(std::move(after)) {}
  platform::TableResult read_tcp_table(platform::AddressFamily family) override {
    auto table = real_->read_tcp_table(family);
    after_();
    return table;
  }
  platform::TableResult read_udp_table(platform::AddressFamily family) override { return real_->read_udp_table(family); }

 private:
  std::unique_ptr<platform::NetworkTables> real_;
  std::function<void()> after_;
};

TEST_F(SelfConnectedProgram, BothEndsAreCutAndTheListenerStays) {
  const auto tables = platform::open_network_tables();
  const auto cutter = platform::system_tcp_cutter();
  const std::uint32_t count = reset_app_tcp_connections(program_, processes_, *tables, *cutter);
  if (count == 0 && read_error(client_, 2000) == 0) GTEST_SKIP() << "this kernel does not destroy sockets";
  // Cutting one end resets the other, so the second cut finds its
  // connection gone (count 1) unless it came first (count 2).
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, 2u) << "the listener must not count";
  EXPECT_NE(read_error(client_), 0);
  EXPECT_NE(read_error(server_), 0);
  EXPECT_TRUE(listener_alive());
}

TEST_F(SelfConnectedProgram, AConnectionGoneSinceTheTableWasReadCutsNothing) {
  // Both ends are reset after the table listed them: its rows now name a
  // tuple whose only match is the listener on the server end's port.
  TablesThen tables([&] {
    const linger abort_on_close{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::close(client_);
    client_ = -1;
    EXPECT_EQ(read_error(server_), ECONNRESET);
    ::close(server_);
    server_ = -1;
  });
  const auto cutter = platform::system_tcp_cutter();
  EXPECT_EQ(reset_app_tcp_connections(program_, processes_, tables, *cutter), 0u);
  EXPECT_TRUE(listener_alive()) << "the listener was cut in place of the gone connection";
}

}  // namespace
}  // namespace pelvorn::firewall
