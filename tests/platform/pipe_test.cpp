#include "platform/pipe.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

using namespace std::chrono_literals;

// A fresh address per test, so tests can run in parallel: a socket in a
// temporary folder on Linux, a pipe name of its own on Windows.
class PipeTransport : public ::testing::Test {
 protected:
  std::string address() const {
#ifdef _WIN32
    return "\\\\.\\pipe\\pelvorn-test-" + dir_.path().filename().string();
#else
    return (dir_ / "run" / "pipe").string();
#endif
  }
  testing::TempDir dir_;
};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string read_all(ByteStream& s, std::size_t n) {
  std::string out;
  std::uint8_t buf[256];
  while (out.size() < n) {
    auto r = s.read_some(std::span(buf).first(std::min(sizeof buf, n - out.size())));
    if (!r || *r == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *r);
  }
  return out;
}

void write_all(ByteStream& s, std::string_view text) {
  auto data = bytes(text);
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = s.write_some(std::span(data).subspan(done));
    ASSERT_TRUE(n) << n.error();
    done += *n;
  }
}

TEST_F(PipeTransport, ExchangesBytesBothWaysAndNamesThePeerProgram) {
  auto listener = listen_pipe(address());
  ASSERT_TRUE(listener) << listener.error();
  StopSignal stop;
  std::string client_got;
  std::thread client([&] {
    auto conn = connect_pipe(address(), 5000ms);
    ASSERT_TRUE(conn) << conn.error();
    write_all(**conn, "ping");
    client_got = read_all(**conn, 4);
  });
  auto conn = (*listener)->accept(stop);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_NE(*conn, nullptr);
  EXPECT_EQ(read_all(**conn, 4), "ping");
  write_all(**conn, "pong");
  client.join();
  EXPECT_EQ(client_got, "pong");

  auto peer = (*conn)->peer_executable();
  ASSERT_TRUE(peer) << peer.error();
  auto self = current_executable_path();
  ASSERT_TRUE(self);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(*peer, *self, ec)) << peer->string() << " vs " << self->string();
}

TEST_F(PipeTransport, StopEndsTheWaitForAClient) {
  auto listener = listen_pipe(address());
  ASSERT_TRUE(listener) << listener.error();
  StopSignal stop;
  std::expected<std::unique_ptr<PipeConnection>, std::string> result = std::unexpected(std::string("not run"));
  std::thread server([&] { result = (*listener)->accept(stop); });
  stop.request();  // before or during the wait: either way the wait ends
  server.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, nullptr);

  // Cleared, the listener serves clients again.
  stop.clear();
  std::thread client([&] {
    auto conn = connect_pipe(address(), 5000ms);
    ASSERT_TRUE(conn) << conn.error();
    write_all(**conn, "x");
  });
  auto conn = (*listener)->accept(stop);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_NE(*conn, nullptr);
  EXPECT_EQ(read_all(**conn, 1), "x");
  client.join();
}

TEST_F(PipeTransport, WritingToAClientThatLeftIsAnErrorNotASignal) {
  auto listener = listen_pipe(address());
  ASSERT_TRUE(listener) << listener.error();
  StopSignal stop;
  std::thread client([&] {
    auto conn = connect_pipe(address(), 5000ms);
    ASSERT_TRUE(conn) << conn.error();
  });  // closes at once
  auto conn = (*listener)->accept(stop);
  ASSERT_TRUE(conn && *conn);
  client.join();
  std::uint8_t b;
  auto r = (*conn)->read_some(std::span(&b, 1));
  EXPECT_TRUE(!r || *r == 0);
  // Large enough to overflow any buffer the system keeps for a gone peer.
  std::vector<std::uint8_t> data(1 << 20, 'x');
  bool failed = false;
  for (int i = 0; i < 4 && !failed; ++i) failed = !(*conn)->write_some(data);
  EXPECT_TRUE(failed);
}

TEST_F(PipeTransport, ConnectWithoutServerSaysTheHelperIsNotRunning) {
  auto conn = connect_pipe(address(), 100ms);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "elevated helper not running");
}

#ifndef _WIN32
TEST_F(PipeTransport, SocketIsOpenToLocalUsersAndGoesWithTheListener) {
  {
    auto listener = listen_pipe(address());
    ASSERT_TRUE(listener) << listener.error();
    const auto perms = std::filesystem::status(address()).permissions();
    using P = std::filesystem::perms;
    EXPECT_EQ(perms & P::all, P::all & ~(P::owner_exec | P::group_exec | P::others_exec));
    EXPECT_EQ(std::filesystem::status(dir_ / "run").permissions() & P::all,
              P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
  }
  EXPECT_FALSE(std::filesystem::exists(address()));
}

TEST_F(PipeTransport, StaleSocketIsReplacedButOtherFilesAreNot) {
  { auto first = listen_pipe(address()); ASSERT_TRUE(first); }
  auto again = listen_pipe(address());
  ASSERT_TRUE(again) << again.error();
  again->reset();

  std::filesystem::create_directories(dir_ / "run");
  { std::FILE* f = std::fopen(address().c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
  auto refused = listen_pipe(address());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not a socket: " + address());
  EXPECT_TRUE(std::filesystem::is_regular_file(address()));
}
#endif

TEST(InstanceLock, SecondHolderFindsItTaken) {
  testing::TempDir dir;
#ifdef _WIN32
  const std::string name = "Local\\pelvorn-test-" + dir.path().filename().string();
#else
  const std::string name = (dir / "locks" / "helper.lock").string();
#endif
  auto first = acquire_instance_lock(name);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, InstanceLock::Acquired);
  auto second = acquire_instance_lock(name);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, InstanceLock::AlreadyRunning);
}

}  // namespace
}  // namespace pelvorn::platform
