// pelvorn-browser-harness: the web front end's harness build and the real
// command handler on 127.0.0.1, for browser tests. Never installed.
//
// It fills a temporary store with fixture data, serves on a port of the
// system's choice with a fresh random token, and prints one line when it
// accepts connections:
//   {"url":"http://127.0.0.1:PORT/","token":"..."}
// It ends on POST /test/quit, at the end of its standard input, or on
// SIGINT / SIGTERM, and removes the store.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/context.hpp"
#include "commands/dispatch.hpp"
#include "harness/fixtures.hpp"
#include "harness/harness_firewall.hpp"
#include "harness/harness_server.hpp"
#include "shell/linux/assets.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"
#include "traffic/traffic_sampler.hpp"

namespace {

using namespace pelvorn;

int fail(const std::string& what) {
  std::fprintf(stderr, "pelvorn-browser-harness: %s\n", what.c_str());
  return 1;
}

int run() {
  // Signals go to the waiting thread below, not to whichever thread they hit.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  testing::TempDir dir;
  auto store = storage::open_database(dir / "pelvorn.db");
  if (!store) return fail("store: " + storage::format_storage_error(store.error()));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (auto filled = harness::fill_fixtures(**store, now); !filled) {
    return fail("fixtures: " + storage::format_storage_error(filled.error()));
  }

  auto token = harness::random_token();
  if (!token) return fail(token.error());

  const app::AppContext context = app::build_context();
  auto events = std::make_shared<harness::EventHub>();
  auto shell = std::make_shared<harness::HeadlessApp>(
      dir.path(), harness::ShellIdentity{context.product_name, context.identifier, context.version_text},
      [events](std::string_view event, std::string payload) { events->publish(harness::sse_frame(event, payload)); });
  if (auto main = shell->create_window(context.main_window); !main) return fail(main.error());
  shell->state().manage<storage::Storage>(std::string(commands::kDbState), *store);
  // A sampler that never runs: the applications list answers with the
  // store's byte sums.
  shell->state().manage<traffic::TrafficSampler>(std::string(commands::kSamplerState),
                                                 std::make_shared<traffic::TrafficSampler>());

  auto handler = std::make_shared<commands::CommandHandler>(std::make_shared<commands::TaskRuntime>());
  handler->attach(shell);
  // The harness never reaches an update server: every check and download
  // fails at once with this text.
  auto machine = commands::MachineServices::system();
  machine.updates.http_client = [](const platform::HttpClientOptions&)
      -> std::expected<std::unique_ptr<platform::HttpClient>, std::string> {
    return std::unexpected(std::string("the test harness has no update server"));
  };
  machine.firewall = harness::harness_firewall_services(dir.path());
  handler->use_machine_services(std::move(machine));

  harness::HarnessServer server({
      .token = *token,
      .assets = context.assets,
      .content_security_policy = context.content_security_policy,
      .permissions = context.permissions,
      .invoke_handler = commands::CommandHandler::dispatcher(handler),
      .app = shell,
      .events = events,
      .store = *store,
  });
  auto port = server.start();
  if (!port) return fail(port.error());

  std::thread([shell] {
    for (std::string line; std::getline(std::cin, line);) {
    }
    shell->exit(0);
  }).detach();
  std::thread([shell, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    shell->exit(0);
  }).detach();

  const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/";
  std::cout << nlohmann::json{{"url", url}, {"token", *token}}.dump() << std::endl;

  const int code = shell->run();
  server.stop();
  return code;
}

}  // namespace

int main() {
  const int code = run();
  std::fflush(stdout);
  // The detached watchers may still block on standard input or signals.
  std::_Exit(code);
}
