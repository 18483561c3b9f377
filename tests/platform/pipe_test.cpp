#include "platform/pipe.hpp"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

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
  EXPECT_EQ(conn.error(), kHelperNotRunning);
}

#ifndef _WIN32
TEST_F(PipeTransport, SocketIsOpenToItsOwnerAloneAndGoesWithTheListener) {
  const mode_t old_mask = ::umask(0);
  for (const std::optional<std::uint32_t> account : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(4321)}) {
    {
      auto listener = listen_pipe(address(), account);
      ASSERT_TRUE(listener) << listener.error();
      struct stat st{};
      ASSERT_EQ(::stat(address().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "whatever the umask";
      // Root hands the socket to the account it serves; anyone else keeps it.
      EXPECT_EQ(st.st_uid, ::geteuid() == 0 && account ? *account : ::geteuid());
      ASSERT_EQ(::stat((dir_ / "run").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    EXPECT_FALSE(std::filesystem::exists(address()));
  }
  ::umask(old_mask);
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

TEST_F(PipeTransport, SecondListenerOnTheSameNameIsRefusedOnWindows) {
  auto first = listen_pipe(address());
  ASSERT_TRUE(first) << first.error();
  auto second = listen_pipe(address());
#ifdef _WIN32
  // The first instance is created exclusively: nobody can take the name
  // from a running server, or hold it before one starts.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "CreateNamedPipeW failed");
#else
  // The single-instance guard keeps a second server away; a socket at the
  // path is replaced.
  EXPECT_TRUE(second) << second.error();
#endif
}

TEST_F(PipeTransport, ClientsThatConnectAndCloseCostTheServerNothing) {
  auto listener = listen_pipe(address());
  ASSERT_TRUE(listener) << listener.error();
  StopSignal stop;
  constexpr int kRounds = 50;
  std::thread clients([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto conn = connect_pipe(address(), 5000ms);
      EXPECT_TRUE(conn) << conn.error();
    }
    // The last one sends a byte and waits for it to come back.
    auto conn = connect_pipe(address(), 5000ms);
    ASSERT_TRUE(conn) << conn.error();
    (*conn)->set_deadline(std::chrono::steady_clock::now() + 60s);
    write_all(**conn, "!");
    EXPECT_EQ(read_all(**conn, 1), "!");
  });
  for (int served = 0;; ++served) {
    auto conn = (*listener)->accept(stop);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(*conn);
    (**conn).set_deadline(std::chrono::steady_clock::now() + 60s);
    std::uint8_t byte = 0;
    auto n = (**conn).read_some(std::span(&byte, 1));
    if (n && *n == 1) {
      write_all(**conn, "!");
      break;
    }
    ASSERT_LE(served, kRounds) << "only closed clients before the last";
  }
  clients.join();
}

TEST_F(PipeTransport, DeadlineAndStopEndAReadThatGetsNothing) {
  auto listener = listen_pipe(address());
  ASSERT_TRUE(listener) << listener.error();
  StopSignal stop;
  auto client = std::async(std::launch::async, [&] { return connect_pipe(address(), 5000ms); });
  auto server_side = (*listener)->accept(stop);
  ASSERT_TRUE(server_side && *server_side);
  auto client_side = client.get();
  ASSERT_TRUE(client_side) << client_side.error();
  std::uint8_t buf[4];
  (**server_side).set_deadline(std::chrono::steady_clock::now() + 50ms, &stop);
  auto timed_out = (**server_side).read_some(buf);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), kTimedOut);

  (**server_side).set_deadline(std::chrono::steady_clock::now() + 600s, &stop);
  std::thread stopper([&] { stop.request(); });
  auto stopped = (**server_side).read_some(buf);
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kStopRequested);
}

// Clients the server has not taken fill what the system queues for it (the
// spare pipe instance on Windows, the listen backlog on Linux); the next
// one gives up when its wait runs out, and says the helper is busy, not
// that none runs.
TEST_F(PipeTransport, ConnectWhileNoInstanceIsFreeSaysTheHelperIsBusy) {
  auto listener = listen_pipe(address());
  ASSERT_TRUE(listener) << listener.error();
  std::vector<std::unique_ptr<PipeConnection>> waiting;
  std::expected<std::unique_ptr<PipeConnection>, std::string> next = std::unexpected(std::string("not tried"));
  for (int i = 0; i < 200; ++i) {
    next = connect_pipe(address(), 200ms);
    if (!next) break;
    waiting.push_back(std::move(*next));
  }
  ASSERT_FALSE(next) << "the system queued 200 clients";
  EXPECT_EQ(next.error(), kHelperBusy);
  EXPECT_FALSE(waiting.empty());
}

// Clients on several threads race for each free instance: one that loses
// the race waits for the next instance within its busy wait instead of
// failing at once.
TEST_F(PipeTransport, ClientsRacingForAFreeInstanceAllGetThrough) {
  auto listener = listen_pipe(address());
  ASSERT_TRUE(listener) << listener.error();
  StopSignal stop;
  constexpr int kClients = 8;
  std::thread server([&] {
    for (int i = 0; i < kClients; ++i) {
      auto conn = (*listener)->accept(stop);
      if (!conn || !*conn) return;
      (**conn).set_deadline(std::chrono::steady_clock::now() + 60s);
      std::uint8_t byte = 0;
      if (auto n = (**conn).read_some(std::span(&byte, 1)); n && *n == 1) (void)(**conn).write_some(std::span(&byte, 1));
    }
  });
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::async(std::launch::async, [&]() -> std::string {
      auto conn = connect_pipe(address(), 30000ms);
      if (!conn) return conn.error();
      (*conn)->set_deadline(std::chrono::steady_clock::now() + 60s);
      std::uint8_t byte = '!';
      if (auto w = (*conn)->write_some(std::span(&byte, 1)); !w) return w.error();
      auto r = (*conn)->read_some(std::span(&byte, 1));
      return r && *r == 1 ? "" : "no echo";
    }));
  }
  for (auto& c : clients) EXPECT_EQ(c.get(), "");
  stop.request();
  server.join();
}

TEST(StopSignalWait, WaitForEitherReturnsForEachSignalAndOnlyThen) {
  StopSignal a, b;
  for (StopSignal* raised : {&a, &b}) {
    auto waiter = std::async(std::launch::async, [&] { wait_for_either(a, b); });
    raised->request();
    waiter.get();
    raised->clear();
  }
  // What requests and clears on another thread leave behind does not end
  // a wait while both are down.
  std::thread racer([&] {
    for (int i = 0; i < 2000; ++i) {
      b.request();
      b.clear();
    }
  });
  racer.join();
  auto waiter = std::async(std::launch::async, [&] { wait_for_either(a, b); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout) << "nothing is raised";
  a.request();
  waiter.get();
}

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
