/*
 * Checks how the helper answers its clients, at two levels. The ServeClient cases pass one
 * scripted in-memory stream to serve_client and look at the outcome, the answer written and what
 * reached the engine. The PipeServerLive cases run run_pipe_server on a thread of its own and talk
 * to it over the real transport. Both use FakeEngine, which the server's thread fills while the
 * test reads it, so its record sits behind a mutex. A live case changes options_ first, then calls
 * start(), and reads result_ only after joining the server.
 */
#include "ipc/pipe_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <sstream>
#include <thread>

#include "fakes/fake_byte_stream.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pipe_server.hpp"

namespace pelvorn::ipc {
namespace {

using namespace std::chrono_literals;
using testing::FakeByteStream;

// The engine's standard answer. A dry run still counts as success, so a sync answered with it
// yields ok = true.
const FirewallSyncResult kDryRun{FirewallSyncState::DryRun, "Wrote 0 rules"};
// Names no served account, so cases using these rules rest on the folder check and on the account
// the fake stream reports.
const ClientRules kRules{.own_folder = "/opt/pelvorn"};

// Records what the engine was asked and answers with a fixed result. The
// live tests call it on the server's thread while the test reads it.
struct FakeEngine {
  // Written without the lock, so change it before another thread can call the engine.
  std::expected<FirewallSyncResult, std::string> answer = kDryRun;
  // The returned function holds a pointer to this object, which must therefore outlive each server
  // or call that uses it.
  SyncEngine engine() {
    return [this](const FirewallSettings& s, const std::vector<AppFirewallRule>& r) {
      std::lock_guard lock(mu);
      calls_.push_back({s, r});
      return answer;
    };
  }
  // Returns a copy made under the lock, so the caller can walk it while the server's thread goes
  // on adding calls.
  std::vector<SyncRequest> calls() const {
    std::lock_guard lock(mu);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mu);
    calls_.clear();
  }

 private:
  mutable std::mutex mu;
  std::vector<SyncRequest> calls_;
};

// Gives nullopt when nothing was written, which is how a dropped client shows. An undecodable
// answer gives nullopt too, but also records a test failure.
std::optional<HelperResponse> answer_of(const FakeByteStream& pipe) {
  if (pipe.written.empty()) return std::nullopt;
  auto r = decode_frame<HelperResponse>(pipe.written);
  // The streamed text is evaluated only when the check fails, so error() is not called on a good
  // result.
  EXPECT_TRUE(r) << r.error();
  return r ? std::optional(*r) : std::nullopt;
}

// The peer path lies directly in kRules.own_folder, so the client passes the folder check unless a
// case overrides peer or peer_error.
FakeByteStream client_sending(const Bytes& frame) {
  FakeByteStream pipe;
  pipe.peer = "/opt/pelvorn/pelvorn";
  pipe.input = frame;
  return pipe;
}

TEST(ServeClient, AnswersEachRequest) {
  FakeEngine engine;
  std::vector<std::string> log;
  auto logger = [&](std::string_view m) { log.emplace_back(m); };
  const SyncRequest sync{{FirewallMode::ClickToBlock, FirewallProfile::Public}, {}};

  auto ping = client_sending(*encode_frame(PingRequest{}));
  EXPECT_EQ(serve_client(ping, kRules, engine.engine(), logger), ClientOutcome::Served);
  // The three values are the ok flag, the sync result and the error text. A ping has neither of
  // the last two.
  EXPECT_EQ(answer_of(ping), (HelperResponse{true, std::nullopt, std::nullopt}));

  auto syncing = client_sending(*encode_frame(sync));
  EXPECT_EQ(serve_client(syncing, kRules, engine.engine(), logger), ClientOutcome::Served);
  EXPECT_EQ(answer_of(syncing), (HelperResponse{true, kDryRun, std::nullopt})) << "a dry run is still ok";
  // Fatal on purpose: the next line indexes the first call and needs it to exist.
  ASSERT_EQ(engine.calls().size(), 1u);
  EXPECT_EQ(engine.calls()[0], sync);
  // The ping before it left no line, so the sync's line is the only entry so far.
  EXPECT_EQ(log, std::vector<std::string>{"Sync: Wrote 0 rules"});

  auto shutdown = client_sending(*encode_frame(ShutdownRequest{}));
  // The answer is written for a shutdown as well; the outcome is what sets it apart from a served
  // request.
  EXPECT_EQ(serve_client(shutdown, kRules, engine.engine(), logger), ClientOutcome::Shutdown);
  EXPECT_EQ(answer_of(shutdown), (HelperResponse{true, std::nullopt, std::nullopt}));
}

TEST(ServeClient, AnswersFailuresWithTheirText) {
  FakeEngine engine;
  engine.answer = std::unexpected(std::string("engine down"));
  struct Case {
    Bytes input;
    std::string error;
  };
  // The first input is a bare length prefix of 9 MiB (9437184), refused on the length alone with
  // no body present. The second is a valid frame with an unknown command: in {"cmd":"restart"} the
  // closing quote of restart is character 16, hence column 16. The third reaches the engine, whose
  // own error text comes back unchanged.
  const Case cases[] = {
      {testing::le32_bytes(9 * 1024 * 1024), "IPC response too large"},
      {*frame_json(R"({"cmd":"restart"})"),
       "unknown variant `restart`, expected one of `ping`, `sync`, `shutdown` at line 1 column 16"},
      {*encode_frame(SyncRequest{}), "engine down"},
  };
  for (const auto& c : cases) {
    auto pipe = client_sending(c.input);
    // A request that fails still counts as Served: the client was accepted and got an answer, even
    // though that answer has ok = false.
    EXPECT_EQ(serve_client(pipe, kRules, engine.engine(), [](std::string_view) {}), ClientOutcome::Served);
    EXPECT_EQ(answer_of(pipe), (HelperResponse{false, std::nullopt, c.error}));
  }
}

TEST(ServeClient, DropsUnknownProgramsWithoutReadingOrAnswering) {
  FakeEngine engine;
  auto outsider = client_sending(*encode_frame(ShutdownRequest{}));
  // Same program name in a different folder, so only the folder can be the cause of the refusal.
  outsider.peer = "/home/user/pelvorn";
  EXPECT_EQ(serve_client(outsider, kRules, engine.engine(), [](std::string_view) {}), ClientOutcome::Refused);
  // The client is judged before its request is read: the shutdown frame is waiting in the input,
  // yet no byte of it is consumed.
  EXPECT_EQ(outsider.read_pos, 0u);
  EXPECT_TRUE(outsider.written.empty());

  auto unknown = client_sending(*encode_frame(ShutdownRequest{}));
  // When the peer's program can't be determined, the client is refused, although the path set by
  // client_sending would have passed.
  unknown.peer_error = "OpenProcess: Access is denied. (0x80070005)";
  EXPECT_EQ(serve_client(unknown, kRules, engine.engine(), [](std::string_view) {}), ClientOutcome::Refused);
  EXPECT_TRUE(unknown.written.empty());
}

TEST(ServeClient, RefusesOversizedSyncsAndUnprivilegedShutdowns) {
  FakeEngine engine;
  AppFirewallRule rule{"r", "app", std::nullopt, RuleAction::Block, RuleAction::Allow, 1};
  // The cap is inclusive: 500 rules reach the engine, 501 do not. Parentheses matter here, as they
  // select the constructor that makes that many copies of the rule.
  const std::vector<AppFirewallRule> at_cap(kMaxSyncRules, rule);
  const std::vector<AppFirewallRule> over_cap(kMaxSyncRules + 1, rule);
  struct Case {
    HelperRequest request;
    bool privileged;
    HelperResponse answer;
    ClientOutcome outcome;
    std::size_t engine_calls;
  };
  // Being privileged does not lift the rule cap, and not being privileged blocks only the
  // shutdown, while sync and ping go through. Both refusals are answered with text and never reach
  // the engine.
  const Case cases[] = {
      {SyncRequest{{}, at_cap}, false, {true, kDryRun, std::nullopt}, ClientOutcome::Served, 1},
      {SyncRequest{{}, over_cap}, true,
       {false, std::nullopt, "sync request refused: 501 rules, at most 500 are accepted"}, ClientOutcome::Served, 0},
      {ShutdownRequest{}, false, {false, std::nullopt, std::string(kShutdownRefused)}, ClientOutcome::Served, 0},
      {ShutdownRequest{}, true, {true, std::nullopt, std::nullopt}, ClientOutcome::Shutdown, 0},
      {PingRequest{}, false, {true, std::nullopt, std::nullopt}, ClientOutcome::Served, 0},
  };
  for (const auto& c : cases) {
    // One engine serves all the cases, so its record is emptied to make engine_calls a count for
    // this case alone.
    engine.clear();
    auto pipe = client_sending(*encode_frame(c.request));
    pipe.account = {1000, c.privileged};
    // Account 1000 is the served one, so each client passes the account check and only the
    // privileged flag can change the result.
    const ClientRules rules{.own_folder = "/opt/pelvorn", .served_account = 1000};
    EXPECT_EQ(serve_client(pipe, rules, engine.engine(), [](std::string_view) {}), c.outcome);
    EXPECT_EQ(answer_of(pipe), c.answer);
    EXPECT_EQ(engine.calls().size(), c.engine_calls);
    // Holds for refused requests too, since they are read and answered like the others. Fatal
    // because the next line indexes both entries.
    ASSERT_EQ(pipe.deadlines.size(), 2u) << "one deadline for the request, one for the answer";
    EXPECT_TRUE(pipe.deadlines[0] && pipe.deadlines[1]);
  }
}

TEST(ServeClient, DropsOtherAccountsWithoutReadingOrAnswering) {
  FakeEngine engine;
  const auto own = platform::current_user_id();
  struct Case {
    platform::PeerAccount peer;
    std::optional<std::uint32_t> served;
    bool trusted;
  };
  // A privileged peer passes with no served account named, and so does a peer without an account
  // id. An ordinary account passes when it equals the served one: 4321 against 4321 does, 4321
  // against 1234 or against none does not.
  std::vector<Case> cases = {
      {{0, true}, std::nullopt, true},
      {{std::nullopt, false}, std::nullopt, true},  // admitted by the pipe's security descriptor
      {{4321, false}, 4321, true},
      {{4321, false}, 1234, false},
      {{4321, false}, std::nullopt, false},
  };
  // The account running the test is trusted without being named as served. The row is left out
  // when the id is unknown or is 0, which the first row covers.
  if (own && *own != 0) cases.push_back({{*own, false}, std::nullopt, true});
  for (const auto& c : cases) {
    // The predicate is checked by itself first, then through serve_client, so a failure shows
    // whether the rule or its use is at fault.
    EXPECT_EQ(is_trusted_account(c.peer, c.served), c.trusted);
    auto pipe = client_sending(*encode_frame(SyncRequest{}));
    pipe.account = c.peer;
    const ClientRules rules{.own_folder = "/opt/pelvorn", .served_account = c.served};
    const auto outcome = serve_client(pipe, rules, engine.engine(), [](std::string_view) {});
    EXPECT_EQ(outcome, c.trusted ? ClientOutcome::Served : ClientOutcome::Refused);
    if (!c.trusted) {
      // As with a foreign folder, refusal comes before the first read and sends nothing back.
      EXPECT_EQ(pipe.read_pos, 0u);
      EXPECT_TRUE(pipe.written.empty());
    }
  }
  auto unknown = client_sending(*encode_frame(PingRequest{}));
  // An account that can't be looked up is refused, even for a ping.
  unknown.account_error = "SO_PEERCRED: Bad file descriptor (errno 9)";
  EXPECT_EQ(serve_client(unknown, kRules, engine.engine(), [](std::string_view) {}), ClientOutcome::Refused);
  EXPECT_TRUE(unknown.written.empty());
}

TEST(ServeClient, ClientCheckComparesTheFolder) {
  struct Case {
    std::filesystem::path client;
    std::filesystem::path own;
    bool trusted;
  };
  // The client's direct parent folder must equal the own folder. A trailing separator makes no
  // difference, but a subfolder such as bin fails, and so does /opt/pelvorn-evil, which merely
  // begins with the same text. An empty own folder trusts nobody. Letter case is ignored on
  // Windows and counts elsewhere.
  const Case cases[] = {
      {"/opt/pelvorn/pelvorn", "/opt/pelvorn", true},
      {"/opt/pelvorn/pelvorn", "/opt/pelvorn/", true},
      {"/opt/pelvorn/bin/pelvorn", "/opt/pelvorn", false},
      {"/opt/pelvorn-evil/pelvorn", "/opt/pelvorn", false},
      {"/opt/pelvorn/pelvorn", "", false},
#ifdef _WIN32
      {"C:\\Program Files\\Pelvorn\\pelvorn.exe", "c:\\program files\\pelvorn", true},
      {"C:\\Program Files\\Pelvorn\\pelvorn.exe", "C:\\Program Files\\Pelvorn\\", true},
#else
      {"/opt/Pelvorn/pelvorn", "/opt/pelvorn", false},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_trusted_client(c.client, c.own), c.trusted) << c.client << " in " << c.own;
  }
}

// The server on the real transport, with the test program as the client.
class PipeServerLive : public ::testing::Test {
 protected:
  PipeServerLive() : options_(testing::test_pipe_server_options(dir_)) {
    // Lines can arrive from the server's thread while the test calls lines(), so both sides take
    // mu_.
    options_.print = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }

  ~PipeServerLive() override {
    // Covers a test that a failed ASSERT ended early: destroying a std::thread that is still
    // joinable would terminate the whole program. Tests that already joined skip this.
    if (server_.joinable()) {
      stop_.request();
      server_.join();
    }
  }

  // Returns once the server listens (or has ended without listening).
  void start() {
    options_.on_listening = [this] { signal_start(); };
    // A promise hands out its future once, so start() can be called once per test.
    auto listening = listening_.get_future();
    server_ = std::thread([this] {
      result_ = run_pipe_server(options_, stop_, engine_.engine());
      // If the server returned without ever listening, on_listening was not called; this call
      // keeps the wait below from blocking for good.
      signal_start();
    });
    listening.wait();
  }
  void signal_start() {
    // Runs twice in a normal life, on listening and on return. Setting a promise a second time
    // throws, so call_once lets just the first through.
    std::call_once(started_, [this] { listening_.set_value(); });
  }
  std::expected<std::unique_ptr<platform::PipeConnection>, std::string> connect() {
    auto conn = platform::connect_pipe(options_.pipe_address, 5000ms);
    // Only bounds a failure: a server that hangs fails the test.
    if (conn) (*conn)->set_deadline(std::chrono::steady_clock::now() + 60s);
    return conn;
  }
  // Uses a new connection for each request. An error here means that no usable answer came back; a
  // refusal the server put into words is a value with ok = false.
  std::expected<HelperResponse, std::string> request(const HelperRequest& r) {
    auto conn = connect();
    if (!conn) return std::unexpected(conn.error());
    if (auto w = pipe_write_all(**conn, *encode_frame(r)); !w) return std::unexpected(w.error());
    auto frame = read_frame(**conn);
    if (!frame) return std::unexpected(frame.error());
    return decode_frame<HelperResponse>(*frame);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Must stay ahead of options_, which the constructor builds from it; members are initialised in
  // the order declared.
  testing::TempDir dir_;
  PipeServerOptions options_;
  std::promise<void> listening_;
  std::once_flag started_;
  platform::StopSignal stop_;
  FakeEngine engine_;
  std::thread server_;
  // Starts as an error so that a server that never ran can't pass for a success. The server's
  // thread writes it without a lock, so join before reading.
  std::expected<void, std::string> result_ = std::unexpected(std::string("not run"));
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(PipeServerLive, ServesPingSyncAndShutdown) {
  start();
  // A client that connects and leaves at once costs the server nothing.
  ASSERT_TRUE(connect());
  const SyncRequest sync{{FirewallMode::Lockdown, FirewallProfile::Home}, {}};
  const std::pair<HelperRequest, HelperResponse> exchanges[] = {
      {PingRequest{}, {true, std::nullopt, std::nullopt}},
      {sync, {true, kDryRun, std::nullopt}},
      {ShutdownRequest{}, {true, std::nullopt, std::nullopt}},
  };
  for (const auto& [req, expected] : exchanges) {
    auto answer = request(req);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, expected);
  }
  // No stop is requested here: the shutdown request alone has to end the server, or this join
  // would never return.
  server_.join();
  ASSERT_TRUE(result_) << result_.error();
  EXPECT_EQ(engine_.calls().size(), 1u);
  // The sync's line is not printed; it appears in the log file, checked further down.
  EXPECT_EQ(lines(), (std::vector<std::string>{"Pelvorn helper: listening on " + options_.pipe_address,
                                                "Pelvorn helper: shutdown requested"}));
  auto after = platform::connect_pipe(options_.pipe_address, 100ms);
  EXPECT_FALSE(after) << "a request after the shutdown finds no server";

  std::ifstream in(options_.log_file);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("] listening on " + options_.pipe_address + " pid="), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("] Sync: Wrote 0 rules\n"), std::string::npos) << log.str();
}

TEST_F(PipeServerLive, RefusesClientsFromAnotherFolder) {
  // The client is this test program, which does not live in that folder, so each of its
  // connections is refused.
  options_.own_folder = dir_ / "elsewhere";
  start();
  auto refused = request(PingRequest{});
  ASSERT_FALSE(refused);
  // The server drops the connection unanswered; the client sees that on its
  // read, or already on its write when the server was quicker.
  EXPECT_TRUE(refused.error() == "pipe closed while reading" || refused.error().starts_with("ReadFile: ") ||
              refused.error().starts_with("WriteFile: "))
      << refused.error();
  stop_.request();
  // Returns only because the stop wakes a server that is waiting with no client connected.
  server_.join();
  EXPECT_TRUE(result_) << result_.error();
  EXPECT_EQ(lines().back(), "Pelvorn helper: stop requested");
}

TEST_F(PipeServerLive, StopEndsTheWaitForAClient) {
  start();
  ASSERT_TRUE(request(PingRequest{}));  // the server is waiting for its next client now
  stop_.request();
  server_.join();
  EXPECT_TRUE(result_) << result_.error();
  EXPECT_EQ(lines().back(), "Pelvorn helper: stop requested");
}

TEST_F(PipeServerLive, SecondServerReportsAndSucceedsWithoutServing) {
  start();
  ASSERT_TRUE(request(PingRequest{}));
  std::vector<std::string> second_lines;
  // The copy keeps the first server's address and other settings, so the two compete for the same
  // place. Only print is replaced, to keep their lines apart.
  PipeServerOptions second = options_;
  second.print = [&](std::string_view l) { second_lines.emplace_back(l); };
  platform::StopSignal second_stop;
  // Runs on the test's own thread, so it has to return by itself; a second server that began to
  // serve would block here.
  auto r = run_pipe_server(second, second_stop, engine_.engine());
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(second_lines, std::vector<std::string>{"Pelvorn helper: another instance is already running \xE2\x80\x94 exiting"});
  EXPECT_TRUE(request(PingRequest{})) << "the first server still serves";
  stop_.request();
  server_.join();
}

TEST_F(PipeServerLive, SilentAndHalfFrameClientsLoseTheirTurnAtTheDeadline) {
  // Short enough that two clients running into their limits hold the test up only briefly.
  options_.request_limit = 300ms;
  start();
  ASSERT_TRUE(request(PingRequest{}));
  auto silent = connect();
  ASSERT_TRUE(silent) << silent.error();
  auto half = connect();
  ASSERT_TRUE(half) << half.error();
  // The little-endian prefix announces 100 bytes but only two follow, so the server keeps waiting
  // for the rest until the limit ends the read.
  const Bytes part = {100, 0, 0, 0, '{', '"'};
  ASSERT_TRUE(pipe_write_all(**half, part));
  // Queued behind both, the ping is still answered.
  auto answer = request(PingRequest{});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->ok);
  auto told = read_frame(**half);
  ASSERT_TRUE(told) << told.error();
  // A client that times out halfway is told why before it is dropped.
  EXPECT_EQ(decode_frame<HelperResponse>(*told), (HelperResponse{false, std::nullopt, "ReadFile: timed out"}));
  stop_.request();
  server_.join();
  EXPECT_TRUE(result_) << result_.error();
}

TEST_F(PipeServerLive, StopEndsAReadThatNeverCompletes) {
  // A limit of a day rules out the deadline, so only the stop can end the pending read.
  options_.request_limit = std::chrono::hours(24);
  start();
  ASSERT_TRUE(request(PingRequest{}));
  auto silent = connect();
  ASSERT_TRUE(silent) << silent.error();
  // The silent client's read goes on, and the sync taken after it waits for
  // its turn; the stop ends both.
  auto behind = connect();
  ASSERT_TRUE(behind) << behind.error();
  ASSERT_TRUE(pipe_write_all(**behind, *encode_frame(SyncRequest{{FirewallMode::Lockdown, FirewallProfile::Home}, {}})));
  stop_.request();
  server_.join();
  EXPECT_TRUE(result_) << result_.error();
  EXPECT_EQ(lines().back(), "Pelvorn helper: stop requested");
  // The sync had been sent in full, but its turn came after the silent client's; stopping discards
  // it and does not apply it out of turn.
  EXPECT_TRUE(engine_.calls().empty());
}

// A ping changes nothing, so it takes no turn: behind a client that never
// sends its request it is answered at once, not at that client's deadline.
TEST_F(PipeServerLive, APingIsAnsweredAtOnceBehindASilentClient) {
  // With so long a limit, a ping that had to wait behind the silent client would miss the 10 s
  // deadline set below.
  options_.request_limit = std::chrono::hours(24);
  start();
  auto silent = connect();
  ASSERT_TRUE(silent) << silent.error();
  auto behind = connect();  // taken after the silent one
  ASSERT_TRUE(behind) << behind.error();
  // Bounds only the fault: today's turn would last the whole day.
  (*behind)->set_deadline(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(pipe_write_all(**behind, *encode_frame(PingRequest{})));
  auto answer = read_frame(**behind);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(decode_frame<HelperResponse>(*answer), (HelperResponse{true, std::nullopt, std::nullopt}));
  stop_.request();
  server_.join();
  EXPECT_TRUE(result_) << result_.error();
}

// A sync whose client was taken first is applied first, even when its
// request arrives after a newer one: the newer policy stays in place.
TEST_F(PipeServerLive, SyncsAreAppliedInTheOrderTheirClientsWereTaken) {
  start();
  // Builds a sync with a single rule whose process name tells the two policies apart in the
  // engine's record.
  const auto sync_naming = [](const std::string& name) {
    return SyncRequest{{FirewallMode::ClickToBlock, FirewallProfile::Home},
                       {AppFirewallRule{"proc:" + name, name, std::nullopt, RuleAction::Block, RuleAction::Block, 1}}};
  };
  auto older = connect();
  ASSERT_TRUE(older) << older.error();
  const Bytes older_frame = *encode_frame(sync_naming("old-policy"));
  const std::size_t half = older_frame.size() / 2;
  // The older client now has its place in the order, but its request can't be decoded until the
  // second half arrives.
  ASSERT_TRUE(pipe_write_all(**older, std::span(older_frame).first(half)));

  std::expected<HelperResponse, std::string> newer_answer = std::unexpected(std::string("not answered"));
  // Needs a thread of its own: request() blocks until answered, and this answer waits for the
  // older request, which the test completes on the next line. Whichever request arrives first, the
  // order of application must be the same.
  std::thread newer([&] { newer_answer = request(sync_naming("new-policy")); });
  ASSERT_TRUE(pipe_write_all(**older, std::span(older_frame).subspan(half)));
  auto older_answer = read_frame(**older);
  // newer_answer is written by that thread and may be read only once it has been joined.
  newer.join();
  ASSERT_TRUE(older_answer) << older_answer.error();
  ASSERT_TRUE(newer_answer) << newer_answer.error();

  const auto calls = engine_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rules.front().process_name, "old-policy");
  EXPECT_EQ(calls[1].rules.front().process_name, "new-policy");
  stop_.request();
  server_.join();
}

// The order of turns itself: what finished early waits for the turns
// before it, and a turn that gave nothing is passed over.
TEST(InTurn, HandsOutInTheOrderNumberedPassingOverEmptyTurns) {
  InTurn<std::string> turns;
  const auto a = turns.number();
  const auto b = turns.number();
  const auto c = turns.number();
  const auto d = turns.number();
  // Turns finish out of order here: c has a value and b is empty, but both stay held back while a
  // is open.
  turns.done(c, "c");
  turns.done(b, std::nullopt);
  EXPECT_EQ(turns.next(), std::nullopt) << "a is still being read";
  turns.done(a, "a");
  EXPECT_EQ(turns.next(), "a");
  // With a handed out, the empty b is skipped and c follows in the same run. The next call gives
  // nullopt because d is still open.
  EXPECT_EQ(turns.next(), "c");
  EXPECT_EQ(turns.next(), std::nullopt);
  turns.done(d, "d");
  EXPECT_EQ(turns.next(), "d");
}

TEST_F(PipeServerLive, RefusesASyncOverTheRuleCap) {
  start();
  AppFirewallRule rule{"r", "app", std::nullopt, RuleAction::Block, RuleAction::Block, 1};
  // One rule over the cap, sent over the real transport. The frame itself is small enough to be
  // read, so the rule count is what gets it refused.
  auto answer = request(SyncRequest{{}, std::vector<AppFirewallRule>(kMaxSyncRules + 1, rule)});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (HelperResponse{false, std::nullopt, too_many_rules_text(kMaxSyncRules + 1)}));
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_TRUE(request(PingRequest{})) << "the server goes on";
}

#ifndef _WIN32
// The probe program run as "nobody" (65534) through setpriv: only when this
// test runs as root.
std::pair<int, std::string> run_as_nobody(const std::string& address, const std::string& kind) {
  // popen captures standard output only, so 2>&1 brings the error messages of setpriv and the
  // probe into the returned text.
  const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups \"" + std::string(PELVORN_PIPE_PROBE) +
                              "\" \"" + address + "\" " + kind + " 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  // pclose returns a wait status, not an exit code. A probe ended by a signal has no exit code and
  // is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(PipeServerLive, AnotherAccountGetsNothingThroughUnlessTheHelperServesIt) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and setpriv to run a client as another account";
  }
  // Puts the probe in the trusted folder, so only its account can get it refused. The test's own
  // ping must be answered as well, so the test program has to sit in that folder too.
  options_.own_folder = std::filesystem::path(PELVORN_PIPE_PROBE).parent_path();
  // Lets the other account pass through the temporary folder, so a refusal comes from the socket
  // or the server.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  start();
  // Shows that the server accepts connections from root, so the probe's failure to connect comes
  // from its account.
  ASSERT_TRUE(connect());
  // The socket is closed to other accounts; opened up, the server still
  // drops the peer unread.
  for (const auto& kind : {"sync", "shutdown"}) {
    auto [code, out] = run_as_nobody(options_.pipe_address, kind);
    EXPECT_EQ(code, 3) << out;
    // The prefix places the failure at connecting; exit code 3 alone would also fit a failed write
    // or read.
    EXPECT_TRUE(out.starts_with("no answer: connect pipe: ")) << out;
  }
  // With the socket open to everyone the account check is the only barrier left, so ping joins the
  // list and the error may come from any step.
  std::filesystem::permissions(options_.pipe_address, std::filesystem::perms(0666));
  for (const auto& kind : {"sync", "shutdown", "ping"}) {
    auto [code, out] = run_as_nobody(options_.pipe_address, kind);
    EXPECT_EQ(code, 3) << out;
    EXPECT_TRUE(out.starts_with("no answer: ")) << out;
  }
  EXPECT_TRUE(engine_.calls().empty());
  ASSERT_TRUE(request(PingRequest{})) << "the server still serves";
  stop_.request();
  server_.join();
}

TEST_F(PipeServerLive, TheServedAccountIsAnsweredButMayNotShutTheHelperDown) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and setpriv to run a client as another account";
  }
  options_.own_folder = std::filesystem::path(PELVORN_PIPE_PROBE).parent_path();
  // The same id run_as_nobody switches to, so the probe is now the served account, though not a
  // privileged one.
  options_.served_account = 65534;
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  start();
  ASSERT_TRUE(connect());
  struct stat st{};
  ASSERT_EQ(::stat(options_.pipe_address.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  // The mask drops the file type bits and keeps the permissions. Only the owner, here the served
  // account, may open the socket; root gets through regardless of the mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto [code, out] = run_as_nobody(options_.pipe_address, "sync");
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(engine_.calls().size(), 1u);
  auto [down_code, down] = run_as_nobody(options_.pipe_address, "shutdown");
  // The probe prints the answer as JSON, where the absent sync result is left out and not written
  // as null.
  EXPECT_EQ(down, "answer: {\"ok\":false,\"error\":\"" + std::string(kShutdownRefused) + "\"}\n");
  ASSERT_TRUE(request(PingRequest{})) << "the server still serves";
  stop_.request();
  server_.join();
}
#endif

TEST(PipeServer, ConsoleServerNeedsAdministratorRights) {
  testing::TempDir dir;
  PipeServerOptions o;
  o.console = true;
  // Replaces the real rights check, so the result doesn't depend on the account running the test.
  o.is_elevated = [] { return false; };
  o.instance_lock = (dir / "lock").string();
  o.print = [](std::string_view) {};
  platform::StopSignal stop;
  auto r = run_pipe_server(o, stop, [](const FirewallSettings&, const std::vector<AppFirewallRule>&) {
    return std::expected<FirewallSyncResult, std::string>(kDryRun);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "pelvorn-helper must run as administrator");
  // The lock file's absence proves the order: rights are checked before the instance lock is
  // touched, so a refused start leaves nothing behind there.
  EXPECT_FALSE(std::filesystem::exists(dir / "lock")) << "refused before the single-instance guard";
}

}  // namespace
}  // namespace pelvorn::ipc
