// What another window feels while the main window runs a slow read: with
// 1,000,000 history rows, the main window exports 50,000 rows as JSON (and
// then searches the history for a text nothing matches), and meanwhile a
// widget asks get_app_version every 20 ms, each call waiting for its answer
// as the page does. Printed: how long each slow read took, and the widget's
// answer times while it ran (count, median, max). A widget's store poll
// (list_connections) is timed the same way, for what the store's own lock
// costs beside it.
//
// Each read runs twice in a round: as the handler runs it ("aside", on the
// main window's lane), and handed to the command thread by hand ("command
// thread"), where such reads ran before, for a comparison in the same run.
//
// Run: build/linux/bench/commands/bench_slow_reads [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "fakes/fake_shell.hpp"
#include "storage/raw_access.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelvorn;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

void fill_history(storage::Storage& store) {
  storage::with_raw_connection(store, [&](storage::Connection& c) {
    check(c.execute_batch("BEGIN").has_value(), "begin");
    auto stmt = c.prepare(
        "INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, pid, process_name, "
        "executable_path, local_ip, local_port, remote_ip, remote_port, protocol, direction, bytes_sent, "
        "bytes_received, domain, country, threat_score) VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?7, '192.168.1.20', "
        "?8, ?9, 443, 'TCP', 'outbound', ?10, ?11, ?12, 'United States', ?13)");
    check(stmt.has_value(), "prepare history");
    std::mt19937_64 rng(3);
    for (std::int64_t i = 0; i < kRows; ++i) {
      const std::int64_t last_seen = kNow - static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(30 * kDay));
      const std::string process = "app" + std::to_string(i % 200) + ".exe";
      const std::string remote = "52." + std::to_string(i % 256) + "." + std::to_string((i / 256) % 256) + "." +
                                 std::to_string((i / 65536) % 256);
      const std::string id = "TCP:192.168.1.20:" + std::to_string(40000 + i % 20000) + ":" + remote + ":443:" +
                             std::to_string(i);
      check(stmt->bind_all(id, last_seen - 60'000, last_seen, static_cast<std::int64_t>(1 + i % 30),
                           static_cast<std::int64_t>(1000 + i % 200), process, "C:\\Program Files\\" + process,
                           static_cast<std::int64_t>(40000 + i % 20000), remote,
                           static_cast<std::int64_t>(rng() % 1'000'000), static_cast<std::int64_t>(rng() % 10'000'000),
                           "host" + std::to_string(i % 5000) + ".example.com", static_cast<std::int64_t>(rng() % 100)) &&
                stmt->run() && stmt->reset(),
            "insert history");
    }
    check(c.execute_batch("COMMIT").has_value(), "commit");
  });
}

// Sends the invoke; the future is set with the answer's arrival time.
std::future<Clock::time_point> send(commands::CommandHandler& handler, const std::string& name, const std::string& args,
                                    const std::string& window) {
  auto answered = std::make_shared<std::promise<Clock::time_point>>();
  auto at = answered->get_future();
  platform::Invoke invoke{name, args, window, platform::Responder([answered, name](bool ok, std::string json) {
                            if (!ok) {
                              std::fprintf(stderr, "%s failed: %s\n", name.c_str(), json.c_str());
                              std::abort();
                            }
                            answered->set_value(Clock::now());
                          })};
  check(handler.handle(invoke), "handled");
  return at;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* read, const char* beside, double took_ms, std::vector<double> waits) {
  std::sort(waits.begin(), waits.end());
  const double median = waits.empty() ? 0 : waits[waits.size() / 2];
  const double most = waits.empty() ? 0 : waits.back();
  std::printf("%-38s %9.1f ms | %-18s n=%3zu median %8.2f ms  max %8.2f ms\n", read, took_ms, beside, waits.size(),
              median, most);
  std::fflush(stdout);
}

struct Bench {
  commands::CommandHandler& handler;
  const std::shared_ptr<commands::TaskRuntime>& runtime;
  const platform::AppHandle& app;
};

// The read run as a command of the command thread, as the slow reads were.
std::future<Clock::time_point> send_on_command_thread(const Bench& b, const std::string& name, const std::string& args) {
  auto answered = std::make_shared<std::promise<Clock::time_point>>();
  auto at = answered->get_future();
  const bool queued = b.runtime->run_in_order([&b, name, args, answered] {
    platform::Invoke invoke{name, args, "main", platform::Responder([answered](bool ok, std::string json) {
                              check(ok, json.c_str());
                              answered->set_value(Clock::now());
                            })};
    static const commands::MachineServices machine;
    commands::run_command(*commands::find_command(name), invoke, b.app, *b.runtime, machine);
  });
  check(queued, "queued");
  return at;
}

// The slow read from main; the widget's call, one after another, until it
// has answered.
void measure(const Bench& b, bool on_command_thread, const char* label, const std::string& command,
             const std::string& args, const std::string& widget_call, const std::string& widget_args) {
  commands::CommandHandler& handler = b.handler;
  const auto start = Clock::now();
  auto slow = on_command_thread ? send_on_command_thread(b, command, args) : send(handler, command, args, "main");
  std::vector<double> waits;
  while (slow.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    const auto asked = Clock::now();
    const auto answered = send(handler, widget_call, widget_args, "widget-traffic").get();
    waits.push_back(ms(answered - asked));
  }
  const std::string where = std::string(label) + (on_command_thread ? ", command thread" : ", aside");
  report(where.c_str(), widget_call.c_str(), ms(slow.get() - start), std::move(waits));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  testing::TempDir dir;
  auto opened = storage::open_database(dir / "pelvorn.db");
  check(opened.has_value(), "open");
  storage::StorageHandle store = *opened;
  const auto filling = Clock::now();
  fill_history(*store);
  std::printf("%lld history rows written in %.1f s\n", static_cast<long long>(kRows), ms(Clock::now() - filling) / 1000);

  auto app = std::make_shared<testing::FakeApp>();
  app->state().manage<storage::Storage>(std::string(commands::kDbState), store);
  auto runtime = std::make_shared<commands::TaskRuntime>();
  commands::CommandHandler handler(runtime);
  handler.attach(app);
  const platform::AppHandle handle = app;
  const Bench b{handler, runtime, handle};

  const std::string exported = R"({"format":"json","limit":50000})";
  const std::string searched = R"({"query":"no-such-host.invalid","limit":200})";
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d\n", round);
    for (const bool before : {true, false}) {
      measure(b, before, "export 50,000 JSON", "export_connection_history", exported, "get_app_version", "{}");
      measure(b, before, "search, no match", "search_connection_history", searched, "get_app_version", "{}");
      measure(b, before, "export 50,000 JSON", "export_connection_history", exported, "list_connections",
              R"({"limit":50})");
    }
  }
  return 0;
}
