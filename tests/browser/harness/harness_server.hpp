#pragma once
// The browser harness's HTTP side on 127.0.0.1: the embedded assets, the
// invokes of the pages (POST /invoke/<command>), the events of the shell as
// one Server-Sent Events stream per page (GET /events), and the control
// endpoints of the tests (POST /test/...). Everything but the assets needs
// the run's token; a request without it gets 403.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/headless_app.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"

namespace httplib {
class Server;
}

namespace pelvorn::harness {

// A token of 32 random bytes from the system's generator, as 64 hex digits.
std::expected<std::string, std::string> random_token();
// Compares in time that depends only on the lengths.
bool tokens_equal(std::string_view a, std::string_view b);

// One Server-Sent Events message; a payload that spans lines becomes one
// data line per line.
std::string sse_frame(std::string_view event, std::string_view payload_json);

// Fans the shell's events out to every connected stream.
class EventHub {
 public:
  struct Client;
  std::shared_ptr<Client> subscribe();
  void unsubscribe(const std::shared_ptr<Client>& client);
  // Queues the frame for every client; gives how many there are.
  std::size_t publish(std::string frame);
  // The next frame of the client; none when nothing came within `wait` or
  // the hub stopped.
  std::optional<std::string> next(Client& client, std::chrono::milliseconds wait);
  bool stopped() const;
  // Ends every stream.
  void stop();
  std::size_t clients() const;
  // Waits until at least n streams are connected; false after `limit`.
  bool wait_for_clients(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<Client>> clients_;
  bool stopped_ = false;
};

struct HarnessConfig {
  std::string token;
  std::span<const platform::EmbeddedAsset> assets;
  std::string content_security_policy;
  platform::PermissionTable permissions;
  platform::CommandDispatcher invoke_handler;
  std::shared_ptr<HeadlessApp> app;
  std::shared_ptr<EventHub> events;
  storage::StorageHandle store;  // where POST /test/alert stores its alert
};

class HarnessServer {
 public:
  explicit HarnessServer(HarnessConfig config);
  HarnessServer(const HarnessServer&) = delete;
  HarnessServer& operator=(const HarnessServer&) = delete;
  ~HarnessServer();

  // Binds 127.0.0.1 on a port of the system's choice and serves on a thread
  // of its own; gives the port. Connections are accepted from then on.
  std::expected<int, std::string> start();
  // Ends the event streams, then the server; waits for its threads.
  void stop();

 private:
  void routes();

  HarnessConfig config_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace pelvorn::harness
