/*
 * Drives PipeClient through pings, syncs, waits and shutdown requests and checks the result or
 * error text it hands back. The PipeClientTest cases swap connection, time and sleep for fakes
 * held by the fixture, so a wait of seconds costs no real time. The PipeClientLive cases use the
 * real transport: they run the server loop on a thread, or fork a child that listens, wait until
 * it is up, and let it end before judging how it ended.
 */
#include "helper_client/pipe_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_helper_pipe.hpp"
#include "ipc/pipe_server.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pipe_server.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace pelvorn::helper_client {
namespace {

using namespace std::chrono_literals;
using ipc::HelperResponse;
using testing::FakeHelperPipe;
using testing::FakeSteadyClock;

const FirewallSettings kSettings{FirewallMode::Lockdown, FirewallProfile::Home};
const FirewallSyncResult kDryRun{FirewallSyncState::DryRun, "Wrote 2 rules, verified 0"};

class PipeClientTest : public ::testing::Test {
 protected:
  // The connector works on the fixture's helper_ itself, so a test can change helper_.running or
  // the answer between two calls of the same client.
  PipeClient client() {
    PipeClientOptions o;
    o.connect = helper_.connector();
    o.now = clock_.now();
    o.sleep = clock_.sleep();
    return PipeClient(o);
  }
  void answer_with(const std::string& json) { helper_.raw_answer = *ipc::frame_json(json); }

  FakeHelperPipe helper_;
  FakeSteadyClock clock_;
};

TEST_F(PipeClientTest, PingAndSyncJudgeTheAnswer) {
  struct Case {
    std::string answer;
    std::string ping;  // empty: success
    std::string sync;  // empty: the dry run came back
  };
  // Both calls get the same answer but ask different things of it: a bare ok is enough for a ping,
  // while a sync also needs a result. In the last row the object takes columns 1 to 11 and the
  // blank column 12, so the first stray letter is at column 13.
  const Case cases[] = {
      {R"({"ok":true})", "", "helper returned ok without result"},
      {R"({"ok":false})", "helper ping failed", "helper sync failed"},
      {R"({"ok":false,"error":"x"})", "x", "x"},
      {R"({"ok":true,"result":{"syncState":"dryRun","message":"Wrote 2 rules, verified 0"}})", "", ""},
      {R"({"ok":true} trailing)", "trailing characters at line 1 column 13", "trailing characters at line 1 column 13"},
  };
  auto c = client();
  for (const auto& k : cases) {
    answer_with(k.answer);
    auto ping = c.ping();
    EXPECT_EQ(ping ? "" : ping.error(), k.ping) << k.answer;
    auto sync = c.sync(kSettings, {});
    if (k.sync.empty()) {
      ASSERT_TRUE(sync) << sync.error();
      EXPECT_EQ(*sync, kDryRun) << "a result that is not synced is still the helper's answer";
    } else {
      EXPECT_EQ(sync ? "synced" : sync.error(), k.sync) << k.answer;
    }
  }
}

TEST_F(PipeClientTest, SyncSendsThePolicyAsGiven) {
  AppFirewallRule rule;
  rule.id = "proc:curl";
  rule.process_name = "curl";
  rule.inbound = RuleAction::Allow;
  rule.outbound = RuleAction::Block;
  rule.updated_at = 5;
  const std::vector<AppFirewallRule> rules{rule};
  helper_.handler = [](const ipc::HelperRequest&) {
    return HelperResponse{true, FirewallSyncResult{FirewallSyncState::Synced, "ok"}, std::nullopt};
  };
  auto r = client().sync(kSettings, rules);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(helper_.requests.size(), 1u);
  EXPECT_EQ(helper_.requests[0], ipc::HelperRequest(ipc::SyncRequest{kSettings, rules}));
}

TEST_F(PipeClientTest, ExchangeFailuresComeBackUnchangedAndCloseThePipe) {
  auto c = client();
  helper_.running = false;
  EXPECT_EQ(c.ping().error(), "elevated helper not running");
  helper_.running = true;

  helper_.write_error = "Broken pipe (errno 32)";
  EXPECT_EQ(c.ping().error(), "WriteFile: Broken pipe (errno 32)");
  EXPECT_EQ(helper_.open_connections, 0);
  helper_.write_error.reset();

  struct Case {
    std::vector<std::uint8_t> answer;
    std::string error;
  };
  std::vector<std::uint8_t> extra = *ipc::frame_json(R"({"ok":true})");
  extra.insert(extra.end(), {'x', 'y', 'z'});
  // In order: a header cut short, a header that promises 10 bytes and brings none, a length one
  // over the limit, and a complete frame with three bytes behind it. The last succeeds because the
  // answer ends at its declared 11 bytes.
  const Case cases[] = {
      {{3, 0, 0}, "pipe closed while reading"},
      {testing::le32_bytes(10), "pipe closed while reading"},
      {testing::le32_bytes(ipc::kMaxFramePayload + 1), "IPC response too large"},
      {extra, ""},
  };
  for (const auto& k : cases) {
    helper_.raw_answer = k.answer;
    auto r = c.ping();
    EXPECT_EQ(r ? "" : r.error(), k.error);
    EXPECT_EQ(helper_.open_connections, 0) << "the pipe is closed on every path";
  }
}

TEST_F(PipeClientTest, WaitPingsEvery200msUntilTheLimit) {
  helper_.running = false;
  EXPECT_FALSE(client().wait_for(12s));
  EXPECT_EQ(clock_.slept(), 12s);
  // 12 s in steps of 200 ms make 60 sleeps; one more after the limit would show as 61 and 12.2 s.
  EXPECT_EQ(clock_.sleeps.size(), 60u);
  EXPECT_EQ(clock_.sleeps.front(), 200ms);

  // The helper comes up while the client waits.
  clock_.sleeps.clear();
  int pings = 0;
  PipeClientOptions o;
  o.now = clock_.now();
  o.sleep = [&](std::chrono::milliseconds d) {
    clock_.sleep()(d);
    // The counter goes up once per sleep: the helper stays down after the first two and is up
    // after the third, so the next ping succeeds. A fourth sleep would take it down again.
    helper_.running = ++pings == 3;
  };
  o.connect = helper_.connector();
  EXPECT_TRUE(PipeClient(o).wait_for(12s));
  EXPECT_EQ(clock_.sleeps.size(), 3u);
}

TEST_F(PipeClientTest, StopAsksAtMost16Times) {
  // A helper that keeps answering gets 16 shutdown requests, 250 ms apart.
  client().stop_existing();
  // The argument picks the request kind: 2 is shutdown, 0 is ping. The pauses between them add up
  // to 4 s.
  EXPECT_EQ(helper_.count(2), 16u);
  EXPECT_EQ(helper_.count(0), 16u);
  EXPECT_EQ(clock_.slept(), 16 * 250ms);

  // One that goes at the first request is asked once.
  helper_.requests.clear();
  helper_.handler = [this](const ipc::HelperRequest& r) {
    if (std::holds_alternative<ipc::ShutdownRequest>(r)) helper_.running = false;
    return HelperResponse{true, std::nullopt, std::nullopt};
  };
  client().stop_existing();
  EXPECT_EQ(helper_.count(2), 1u);

  // One that refuses (the caller is not an administrator) is asked once.
  helper_.requests.clear();
  // The case before left the helper down, and without this line nothing would be sent. This helper
  // stays up after refusing, so the refusal alone has to end the asking.
  helper_.running = true;
  helper_.handler = [](const ipc::HelperRequest& r) {
    if (std::holds_alternative<ipc::ShutdownRequest>(r)) {
      return HelperResponse{false, std::nullopt, "shutdown refused: only an administrator may stop the helper"};
    }
    return HelperResponse{true, std::nullopt, std::nullopt};
  };
  client().stop_existing();
  EXPECT_EQ(helper_.count(2), 1u);

  // No helper: nothing is sent.
  helper_.requests.clear();
  helper_.running = false;
  client().stop_existing();
  EXPECT_TRUE(helper_.requests.empty());
}

// The client against the helper's real server loop on the real transport.
TEST(PipeClientLive, PingsSyncsAndStopsARealServer) {
  testing::TempDir dir;
  const auto server = testing::test_pipe_server_options(dir);
  platform::StopSignal stop;
  // Starts as an error, so a server loop that never stored its result cannot pass for a good end.
  // The thread writes it, so read it only after join().
  std::expected<void, std::string> served = std::unexpected(std::string("not run"));
  std::thread thread([&] {
    served = ipc::run_pipe_server(server, stop, [](const FirewallSettings&, const std::vector<AppFirewallRule>&) {
      return std::expected<FirewallSyncResult, std::string>(kDryRun);
    });
  });

  PipeClientOptions o;
  o.address = server.pipe_address;
  PipeClient client(o);
  // The server thread has no ready signal; wait as a caller would.
  ASSERT_TRUE(client.wait_for(60s));
  auto synced = client.sync(kSettings, {});
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(*synced, kDryRun);
  // Nothing calls stop.request() in this test: the shutdown request sent here has to end the
  // server loop, and join() would hang without it.
  client.stop_existing();
  thread.join();
  EXPECT_TRUE(served) << served.error();
  EXPECT_EQ(client.ping().error(), "elevated helper not running");
}

// Clients that connect and say nothing (hung copies of the program) each
// have the server's whole read limit; sixteen of them ahead of a ping must
// not push its answer past the client's own deadline.
TEST(PipeClientLive, PingBehindSixteenSilentClientsIsAnsweredWithinTheClientsDeadline) {
  testing::TempDir dir;
  const auto server = testing::test_pipe_server_options(dir);
  ASSERT_EQ(server.request_limit, ipc::kRequestReadLimit);
  platform::StopSignal stop;
  std::expected<void, std::string> served = std::unexpected(std::string("not run"));
  std::thread thread([&] {
    served = ipc::run_pipe_server(server, stop, [](const FirewallSettings&, const std::vector<AppFirewallRule>&) {
      return std::expected<FirewallSyncResult, std::string>(kDryRun);
    });
  });
  // A failed assertion below still ends the server.
  struct Ended {
    platform::StopSignal& stop;
    std::thread& thread;
    // A failed ASSERT returns from the test at once, and destroying a std::thread that is still
    // joinable ends the whole program. Declared after stop and thread, this object is destroyed
    // before them. After a normal end joinable() is already false.
    ~Ended() {
      stop.request();
      if (thread.joinable()) thread.join();
    }
  } ended{stop, thread};
  PipeClientOptions o;
  o.address = server.pipe_address;
  const PipeClient client(o);
  ASSERT_TRUE(client.wait_for(60s));

  std::vector<std::unique_ptr<platform::PipeConnection>> silent;
  for (int i = 0; i < 16; ++i) {
    auto connection = platform::connect_pipe(server.pipe_address, o.busy_wait);
    ASSERT_TRUE(connection) << "silent client " << i << ": " << connection.error();
    silent.push_back(std::move(*connection));
  }
  // The client's own limits: 5 s to connect, 15 s for the answer.
  auto answered = client.ping();
  EXPECT_TRUE(answered) << answered.error();
  stop.request();
  thread.join();
  EXPECT_TRUE(served) << served.error();
}

#ifndef _WIN32
// A server run by another unprivileged account is not talked to: it could
// have taken the socket path and answer in the helper's name.
TEST(PipeClientLive, RefusesAServerOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another account";
  testing::TempDir dir;
  const auto folder = dir / "open";
  std::filesystem::create_directory(folder);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0777);
  // The other account must pass through the temporary folder, hence 0755, and create its socket in
  // the inner one, hence 0777.
  const std::string address = (folder / "pipe").string();

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change it. Each
    // step has its own exit code, and _exit() skips the exit handlers copied from the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto listener = platform::listen_pipe(address);
    if (!listener) ::_exit(3);
    char one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(4);
    platform::StopSignal stop;
    auto conn = (*listener)->accept(stop);
    if (!conn || !*conn) ::_exit(5);
    std::uint8_t byte;
    auto got = (**conn).read_some(std::span(&byte, 1));
    ::_exit(got && *got == 0 ? 0 : 6);  // the client left without writing
  }
  ::close(ready[1]);
  char one = 0;
  // Blocks until the child listens. The parent has closed its own write end, so a child that ends
  // early makes read() return 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &one, 1), 1);
  ::close(ready[0]);

  auto conn = platform::connect_pipe(address, 5000ms);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "helper pipe served by an untrusted account: user id 65534");
  int status = 0;
  // Exit code 0 means the child accepted the connection and then read the end of the stream with
  // no byte before it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nothing was written to it";
}
#endif

}  // namespace
}  // namespace pelvorn::helper_client
