/*
 * Serves the program's pages over local HTTP and stands in for the desktop shell behind them. A
 * page's invoke is posted to the app while the HTTP worker waits on a future for the answer, and
 * events travel the other way through EventHub, which keeps one queue per open stream under a
 * single mutex. The /test routes let a test emit events, raise alerts and quit. Call start() once
 * to bind and begin listening; stop() ends the event streams before it stops the server and joins
 * its thread.
 */
#include "harness/harness_server.hpp"

#include <httplib.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"
#include "monitor/connection_monitor.hpp"
#include "records/alerts.hpp"
#include "shell/assets.hpp"
#include "shell/page_bridge.hpp"
#include "storage/alerts.hpp"

namespace pelvorn::harness {

using Json = nlohmann::json;

// Returns 32 random bytes as 64 lowercase hex digits, or the system's error text.
std::expected<std::string, std::string> random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what it already has until the buffer is full.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high half of the byte goes first: 0xAF becomes "af".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Collects the differing bits of every byte pair instead of stopping at the first mismatch, so for
// equal lengths the loop count does not depend on where the texts differ.
bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Builds one server-sent event. A payload line break would end the data field, so each line gets
// its own "data: " prefix: event "tick" with a two-line payload of 1 and 2 gives "event: tick",
// "data: 1", "data: 2" and an empty line. The event name is copied as it stands and must hold no
// line break.
std::string sse_frame(std::string_view event, std::string_view payload_json) {
  std::string out = "event: ";
  out += event;
  out += '\n';
  std::size_t start = 0;
  for (;;) {
    const auto end = payload_json.find('\n', start);
    out += "data: ";
    out += payload_json.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The empty line is what makes the browser dispatch the event.
  out += '\n';
  return out;
}

// --- event hub --------------------------------------------------------------

struct EventHub::Client {
  // Oldest frame first. The hub's mutex_ guards it, since publish() and next() touch it from
  // different threads.
  std::deque<std::string> frames;
};

// A new client receives only frames published from now on. The notification is for
// wait_for_clients(), which waits on the same condition variable as the streams.
std::shared_ptr<EventHub::Client> EventHub::subscribe() {
  auto client = std::make_shared<Client>();
  {
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
  }
  changed_.notify_all();
  return client;
}

void EventHub::unsubscribe(const std::shared_ptr<Client>& client) {
  {
    std::lock_guard lock(mutex_);
    std::erase(clients_, client);
  }
  changed_.notify_all();
}

// Queues a copy for each client and returns how many there were. With no client the frame is
// dropped and the result is 0.
std::size_t EventHub::publish(std::string frame) {
  std::size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : clients_) c->frames.push_back(frame);
    n = clients_.size();
  }
  changed_.notify_all();
  return n;
}

// Waits up to the given time for this client's next frame. An empty result means either a timeout
// or a stopped hub, so the caller asks stopped() to tell them apart. Once the hub is stopped,
// frames still queued are no longer handed out.
std::optional<std::string> EventHub::next(Client& client, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return stopped_ || !client.frames.empty(); });
  if (stopped_ || client.frames.empty()) return std::nullopt;
  std::string frame = std::move(client.frames.front());
  client.frames.pop_front();
  return frame;
}

bool EventHub::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// Wakes all waiting streams at once, so they need not sit out their poll time.
void EventHub::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

std::size_t EventHub::clients() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

// Returns true as soon as at least n clients are subscribed, or false if the limit passes first.
bool EventHub::wait_for_clients(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return clients_.size() >= n; });
}

// --- server -----------------------------------------------------------------

namespace {

constexpr auto kTokenHeader = "X-Pelvorn-Token";
constexpr auto kWindowHeader = "X-Pelvorn-Window";
// Only a bound for a command that never answers; the responder answers a
// dropped invoke by itself.
constexpr auto kInvokeLimit = std::chrono::seconds(120);
// The longest an idle stream waits before it checks again whether the hub has stopped or the
// browser has gone.
constexpr auto kStreamPoll = std::chrono::milliseconds(500);

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json");
}

// The argument must already be JSON, because it is pasted in unquoted; plain text goes through
// error_text_body().
std::string error_body(std::string_view rejection_json) {
  return "{\"error\":" + std::string(rejection_json) + "}";
}

std::string error_text_body(std::string_view text) {
  std::string s;
  pelvorn::json::append_escaped(s, text);
  return error_body(s);
}

// On failure the 403 answer is already written, so a handler only has to return. An empty token is
// refused before the comparison, even if the configured one were empty too.
bool authorised(const HarnessConfig& c, const httplib::Request& req, httplib::Response& res, bool from_query) {
  const std::string given = from_query ? req.get_param_value("token") : req.get_header_value(kTokenHeader);
  if (!given.empty() && tokens_equal(given, c.token)) return true;
  send_json(res, 403, error_text_body("the harness token is missing or wrong"));
  return false;
}

// Routes one invoke the way the desktop shell does: the shell's own
// commands under the permission table, everything else to the program's
// handler, and a name nobody takes rejected as not found.
void deliver_invoke(const HarnessConfig& c, platform::Invoke& invoke) {
  // Shell names are tried first, so the program's handler never sees a command that
  // parse_shell_command accepts.
  if (auto key = platform::parse_shell_command(invoke.command)) {
    if (!c.permissions.allows(invoke.command, invoke.window_label)) {
      invoke.responder.reject_text(invoke.command + " not allowed on window " + invoke.window_label);
      return;
    }
    c.app->run_shell_command(invoke.window_label, *key, invoke.args, invoke.responder);
    return;
  }
  bool handled = false;
  try {
    // With no handler set, handled stays false and the command is rejected as not found.
    handled = c.invoke_handler && c.invoke_handler(invoke);
  } catch (const std::exception& e) {
    invoke.responder.reject_text("command " + invoke.command + " failed: " + e.what());
    return;
  }
  if (!handled) invoke.responder.reject_text(platform::command_not_found_text(invoke.command));
}

// A field of another type counts as absent, so a number where text is expected falls back to the
// caller's default.
std::optional<std::string> text_field(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// {"connection": {"processName", "executablePath", "remoteIp", "remotePort",
// "domain"}}: the alert the monitor raises for a new connection of that
// program, its title and detail written by the monitor's own code.
SecurityAlert connection_alert_from(const Json& c) {
  // Atomic because requests run on several workers. The default id is built even when the body
  // brings its own, so the counter moves on every call: one request with an id and then one
  // without gives "harness-conn-2".
  static std::atomic<unsigned> counter{0};
  ConnectionRecord r;
  r.id = text_field(c, "id").value_or("harness-conn-" + std::to_string(++counter));
  r.timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  r.process_name = text_field(c, "processName").value_or("");
  r.executable_path = text_field(c, "executablePath");
  r.remote_ip = text_field(c, "remoteIp").value_or("");
  // A negative, fractional or textual port is ignored and the record keeps its initial port.
  if (auto port = c.find("remotePort"); port != c.end() && port->is_number_unsigned()) {
    r.remote_port = static_cast<std::uint16_t>(port->get<unsigned>());
  }
  r.domain = text_field(c, "domain");
  return monitor::new_connection_alert(r);
}

SecurityAlert alert_from(const Json& body) {
  // A "connection" object decides the whole alert; other fields of the body are then not read.
  if (auto c = body.find("connection"); c != body.end() && c->is_object()) return connection_alert_from(*c);
  static std::atomic<unsigned> counter{0};
  SecurityAlert a;
  a.id = text_field(body, "id").value_or("harness-" + std::to_string(++counter));
  a.timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  a.category = parse_alert_category(text_field(body, "category").value_or("security"));
  a.severity = parse_alert_severity(text_field(body, "severity").value_or("warning"));
  a.title = text_field(body, "title").value_or("Harness alert");
  a.detail = text_field(body, "detail").value_or("");
  a.process_name = text_field(body, "processName");
  a.remote_ip = text_field(body, "remoteIp");
  return a;
}

}  // namespace

// The configuration is stored before routes() runs, because the handlers keep a reference to it.
HarnessServer::HarnessServer(HarnessConfig config)
    : config_(std::move(config)), server_(std::make_unique<httplib::Server>()) {
  // Every page keeps one event stream open and the browser a few idle
  // connections; each holds a worker while it lasts.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_max_count(1000);
  routes();
}

// The listening thread uses server_ and the handlers use config_, so both must outlive it;
// stopping here joins the thread before the members go.
HarnessServer::~HarnessServer() { stop(); }

void HarnessServer::routes() {
  const HarnessConfig& c = config_;
  httplib::Server& s = *server_;

  s.Post(R"(/invoke/(.+))", [&c](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(c, req, res, false)) return;
    const std::string command = req.matches[1];
    std::string label = req.get_header_value(kWindowHeader);
    if (label.empty()) label = "main";
    // Comes before the parse, so a deeply nested body is turned away without being walked level by
    // level.
    if (shell::json_nested_deeper_than(req.body, shell::kMaxArgumentDepth)) {
      send_json(res, 400, error_text_body(shell::kTooDeepText));
      return;
    }
    // An empty body means no arguments. With exceptions turned off, malformed text gives a
    // discarded value, which is not an object and so gets the same 400 as an array or a number.
    const Json args = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (!args.is_object()) {
      send_json(res, 400, error_text_body("invoke " + command + ": the arguments must be a JSON object"));
      return;
    }
    // Shared with the responder, so an answer that arrives after the 504 below still has a promise
    // to land in.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto reply = answer->get_future();
    platform::Invoke invoke{command, args.dump(), label, platform::Responder([answer](bool ok, std::string value) {
                              answer->set_value({ok, std::move(value)});
                            })};
    // The posted task holds the only responder: dropped unrun, it answers.
    c.app->post([&c, invoke = std::move(invoke)]() mutable { deliver_invoke(c, invoke); });
    if (reply.wait_for(kInvokeLimit) != std::future_status::ready) {
      send_json(res, 504, error_text_body("invoke " + command + " got no answer in time"));
      return;
    }
    auto [ok, value] = reply.get();
    // The value is placed in the response as raw JSON, so it is checked first; anything else would
    // give the page a body it cannot parse.
    if (Json::parse(value, nullptr, false).is_discarded()) {
      ok = false;
      value = error_text_body("the native side gave an answer that is not JSON");
      send_json(res, 400, value);
      return;
    }
    if (!ok) std::fprintf(stderr, "harness: %s rejected: %s\n", command.c_str(), value.c_str());
    // Success sends the value itself with 200, while a rejection is wrapped as {"error": value}
    // with 400.
    send_json(res, ok ? 200 : 400, ok ? value : error_body(value));
  });

  s.Get("/events", [&c](const httplib::Request& req, httplib::Response& res) {
    // The token comes from the query string because a browser's EventSource cannot set request
    // headers.
    if (!authorised(c, req, res, true)) return;
    auto hub = c.events;
    auto client = hub->subscribe();
    res.set_header("Cache-Control", "no-store");
    // The library calls the provider again and again: true keeps the stream open, false ends it.
    // The last lambda runs when the stream is over and takes the client out of the hub.
    res.set_chunked_content_provider(
        "text/event-stream",
        [hub, client](std::size_t offset, httplib::DataSink& sink) {
          // True only for the first call: the greeting is 25 bytes, so the next offset is 25. Its
          // retry line asks the browser to reconnect after one second, and the line starting with
          // a colon is a comment that raises no event.
          if (offset == 0) {
            // Sent at once, so the page's stream opens before any event.
            constexpr std::string_view hello = "retry: 1000\n: connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          if (auto frame = hub->next(*client, kStreamPoll)) return sink.write(frame->data(), frame->size());
          // Reached when no frame came in time; the stream stays open unless the hub has stopped
          // or the browser has left.
          return !hub->stopped() && sink.is_writable();
        },
        [hub, client](bool) { hub->unsubscribe(client); });
  });

  s.Post("/test/emit", [&c](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(c, req, res, false)) return;
    // Parsing, copying and writing the payload recurse per level.
    if (shell::json_nested_deeper_than(req.body, shell::kMaxArgumentDepth)) {
      send_json(res, 400, error_text_body(shell::kTooDeepText));
      return;
    }
    const Json body = Json::parse(req.body, nullptr, false);
    const auto event = body.is_object() ? text_field(body, "event") : std::nullopt;
    // A line break in the name would split the event line of the frame, so such names are refused
    // along with empty ones.
    if (!event || event->empty() || event->find_first_of("\r\n") != std::string::npos) {
      send_json(res, 400, error_text_body("POST /test/emit needs {\"event\": name, \"payload\": value}"));
      return;
    }
    c.app->emit(*event, body.contains("payload") ? body["payload"].dump() : "null");
    send_json(res, 200, Json{{"clients", c.events->clients()}}.dump());
  });

  s.Post("/test/alert", [&c](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(c, req, res, false)) return;
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
      send_json(res, 400, error_text_body("POST /test/alert takes a JSON object"));
      return;
    }
    const SecurityAlert alert = alert_from(body);
    // Stored before it is announced, so a page that reads the store on hearing the event can find
    // the alert. If storing fails, no event goes out.
    auto stored = storage::insert_security_alert(*c.store, alert);
    if (!stored) {
      send_json(res, 500, error_text_body(storage::format_storage_error(stored.error())));
      return;
    }
    // As the notification code does: the new alerts go to every window.
    const std::string alerts = to_json(std::vector<SecurityAlert>{alert});
    c.app->emit("security-alert", alerts);
    // The alert's text is parsed again so that it nests as an object instead of a quoted string.
    send_json(res, 200, Json{{"stored", *stored}, {"alert", Json::parse(to_json(alert))}}.dump());
  });

  s.Post("/test/quit", [&c](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(c, req, res, false)) return;
    c.app->exit(0);
    send_json(res, 200, "null");
  });

  // Registered last because handlers are tried in order and this pattern matches every path;
  // placed earlier it would swallow /events.
  s.Get(R"(/.*)", [&c](const httplib::Request& req, httplib::Response& res) {
    auto asset = shell::serve_asset(c.assets, req.path);
    if (!asset) {
      res.status = 500;
      res.set_content(asset.error(), "text/plain");
      return;
    }
    // An error above means the lookup itself failed and gives 500; an empty result means there is
    // no such asset and gives 404.
    if (!*asset) {
      res.status = 404;
      res.set_content("no asset " + req.path, "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    if (!c.content_security_policy.empty()) res.set_header("Content-Security-Policy", c.content_security_policy);
    res.set_content(std::move((*asset)->body), std::string((*asset)->content_type));
  });
}

// Binds on the calling thread, so a failure is reported here and the port the system picked is
// known before the thread starts.
std::expected<int, std::string> HarnessServer::start() {
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port < 0) return std::unexpected(std::string("cannot bind 127.0.0.1"));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return port;
}

void HarnessServer::stop() {
  // The hub goes first: an open stream holds its worker until its provider returns false, and the
  // server needs its workers back to finish.
  if (config_.events) config_.events->stop();
  server_->stop();
  // A server that never started has no thread to join, and a second stop(), such as the
  // destructor's, finds it already joined.
  if (thread_.joinable()) thread_.join();
}

}  // namespace pelvorn::harness
