#include "ipc/pipe_server.hpp"

#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "ipc/helper_log.hpp"
#include "platform/elevation.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"

namespace pelvorn::ipc {

namespace {

std::string folder_text(const std::filesystem::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

void fill_defaults(PipeServerOptions& o) {
  if (o.pipe_address.empty()) o.pipe_address = platform::default_pipe_address();
  if (o.instance_lock.empty()) o.instance_lock = platform::default_instance_lock_name();
  if (o.own_folder.empty()) {
    if (auto self = platform::current_executable_path()) o.own_folder = self->parent_path();
  }
  if (o.log_file.empty()) o.log_file = helper_log_path();
  if (!o.is_elevated) o.is_elevated = platform::is_elevated;
  if (!o.print) o.print = print_error_line;
}

}  // namespace

void print_error_line(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

bool is_trusted_client(const std::filesystem::path& client_exe, const std::filesystem::path& own_folder) {
  if (own_folder.empty()) return false;
  const std::string client = folder_text(client_exe.parent_path());
  const std::string own = folder_text(own_folder);
  return platform::same_path_text(client, own);
}

std::string too_many_rules_text(std::size_t rules) {
  return "sync request refused: " + std::to_string(rules) + " rules, at most " + std::to_string(kMaxSyncRules) +
         " are accepted";
}

bool is_trusted_account(const platform::PeerAccount& peer, std::optional<std::uint32_t> served_account) {
  if (peer.privileged || !peer.user_id) return true;
  return *peer.user_id == platform::current_user_id().value_or(0) || (served_account && *peer.user_id == *served_account);
}

std::optional<TakenRequest> take_request(platform::PipeConnection& connection, const ClientRules& rules,
                                         std::chrono::steady_clock::time_point deadline) {
  // Another account, or an unknown program, is dropped without reading or
  // answering.
  auto account = connection.peer_account();
  if (!account || !is_trusted_account(*account, rules.served_account)) return std::nullopt;
  auto peer = connection.peer_executable();
  if (!peer || !is_trusted_client(*peer, rules.own_folder)) return std::nullopt;
  connection.set_deadline(deadline, rules.stop);
  auto frame = read_frame(connection);
  return TakenRequest{*account, frame ? decode_frame<HelperRequest>(*frame) : std::unexpected(frame.error())};
}

ClientOutcome answer_request(platform::PipeConnection& connection, TakenRequest taken, const SyncEngine& engine,
                             const std::function<void(std::string_view)>& log, platform::StopSignal* stop) {
  HelperResponse response;
  bool shutdown = false;
  const auto& request = taken.request;
  const auto* sync = request ? std::get_if<SyncRequest>(&*request) : nullptr;
  if (!request) {
    response.error = request.error();
  } else if (sync && sync->rules.size() > kMaxSyncRules) {
    response.error = too_many_rules_text(sync->rules.size());
  } else if (std::holds_alternative<ShutdownRequest>(*request) && !taken.account.privileged) {
    response.error = std::string(kShutdownRefused);
  } else if (sync) {
    auto result = engine(sync->settings, sync->rules);
    if (result) {
      log("Sync: " + result->message);
      response.ok = true;
      response.result = std::move(*result);
    } else {
      response.error = result.error();
    }
  } else {
    response.ok = true;
    shutdown = std::holds_alternative<ShutdownRequest>(*request);
  }
  // A client that went away, or does not take its answer in time, costs
  // only this dropped write.
  connection.set_deadline(std::chrono::steady_clock::now() + kAnswerWriteLimit, stop);
  if (auto out = encode_frame(response)) (void)pipe_write_all(connection, *out);
  return shutdown ? ClientOutcome::Shutdown : ClientOutcome::Served;
}

ClientOutcome serve_client(platform::PipeConnection& connection, const ClientRules& rules, const SyncEngine& engine,
                           const std::function<void(std::string_view)>& log) {
  auto taken = take_request(connection, rules, std::chrono::steady_clock::now() + rules.request_limit);
  if (!taken) return ClientOutcome::Refused;
  return answer_request(connection, std::move(*taken), engine, log, rules.stop);
}

namespace {

// Takes every client as it connects (one thread) and reads each one's
// request on a thread of its own, at most kMaxReadingClients at a time,
// so that a client's deadline runs from its connect rather than from the
// end of the clients ahead of it. The server's thread answers the requests
// one at a time in the order their clients were taken: a request whose read
// ended early waits for those taken before it (each within its own
// deadline), so a sync that was made first is never applied after a newer
// one that arrived faster.
class RequestIntake {
 public:
  struct Item {
    std::unique_ptr<platform::PipeConnection> connection;
    TakenRequest taken;
  };

  RequestIntake(platform::PipeListener& listener, ClientRules rules) : listener_(listener), rules_(std::move(rules)) {
    rules_.stop = &halt_;
  }
  RequestIntake(const RequestIntake&) = delete;
  RequestIntake& operator=(const RequestIntake&) = delete;

  // Ends every wait and read of the intake and joins its threads; clients
  // still queued are dropped unanswered.
  ~RequestIntake() {
    halt_.request();
    {
      std::lock_guard lock(mu_);
      halted_ = true;
    }
    slots_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& reader : readers_) reader.thread.join();
  }

  std::expected<void, std::string> start() {
    try {
      acceptor_ = std::thread([this] { accept_loop(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("cannot start the pipe server's intake: ") + e.what());
    }
    return {};
  }

  // Raised whenever an item or a failure arrives.
  platform::StopSignal& ready() { return ready_; }

  // The request of the oldest client taken, once its read has ended; the
  // listener's failure; or nothing yet.
  std::expected<std::optional<Item>, std::string> next() {
    std::lock_guard lock(mu_);
    if (auto item = read_.next()) return item;
    if (failure_) return std::unexpected(*failure_);
    return std::optional<Item>();
  }

 private:
  struct Reader {
    std::thread thread;
    bool done = false;
  };

  void accept_loop() {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        slots_.wait(lock, [&] { return halted_ || reading_ < kMaxReadingClients; });
        if (halted_) return;
        reap_locked();
      }
      auto accepted = listener_.accept(halt_);
      if (!accepted) {
        std::lock_guard lock(mu_);
        failure_ = accepted.error();
        ready_.request();
        return;
      }
      if (!*accepted) return;  // halted
      const auto deadline = std::chrono::steady_clock::now() + rules_.request_limit;
      std::lock_guard lock(mu_);
      const std::uint64_t turn = read_.number();
      readers_.emplace_back();
      Reader& reader = readers_.back();
      try {
        reader.thread = std::thread([this, &reader, connection = std::move(*accepted), deadline, turn]() mutable {
          read(reader, std::move(connection), deadline, turn);
        });
        ++reading_;
      } catch (const std::system_error&) {
        readers_.pop_back();  // no thread: the client is dropped, and its turn passes
        read_.done(turn, std::nullopt);
        ready_.request();
      }
    }
  }

  void read(Reader& reader, std::unique_ptr<platform::PipeConnection> connection,
            std::chrono::steady_clock::time_point deadline, std::uint64_t turn) {
    auto taken = take_request(*connection, rules_, deadline);
    // A ping changes nothing, so it needs no turn: it is answered at once,
    // not behind the clients taken before it.
    if (taken && taken->request && std::holds_alternative<PingRequest>(*taken->request)) {
      (void)answer_request(*connection, std::move(*taken), SyncEngine{}, [](std::string_view) {}, rules_.stop);
      taken.reset();
    }
    std::lock_guard lock(mu_);
    if (taken) {
      read_.done(turn, Item{std::move(connection), std::move(*taken)});
    } else {
      read_.done(turn, std::nullopt);  // refused or answered: its turn passes
    }
    ready_.request();
    reader.done = true;
    --reading_;
    slots_.notify_all();
  }

  void reap_locked() {
    for (auto it = readers_.begin(); it != readers_.end();) {
      if (it->done) {
        it->thread.join();
        it = readers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  platform::PipeListener& listener_;
  ClientRules rules_;
  platform::StopSignal halt_;
  platform::StopSignal ready_;
  std::mutex mu_;
  std::condition_variable slots_;
  bool halted_ = false;
  std::size_t reading_ = 0;
  std::list<Reader> readers_;
  // Clients are numbered as they are taken; a read that ended waits here
  // for its turn.
  InTurn<Item> read_;
  std::optional<std::string> failure_;
  std::thread acceptor_;
};

}  // namespace

std::expected<void, std::string> run_pipe_server(PipeServerOptions o, platform::StopSignal& stop,
                                                 const SyncEngine& engine) {
  fill_defaults(o);
  if (o.console && !o.is_elevated()) return std::unexpected(std::string("pelvorn-helper must run as administrator"));

  auto lock = platform::acquire_instance_lock(o.instance_lock);
  if (!lock) {
    o.print("Pelvorn helper: singleton mutex warning: " + lock.error());
  } else if (*lock == platform::InstanceLock::AlreadyRunning) {
    o.print("Pelvorn helper: another instance is already running \xE2\x80\x94 exiting");
    return {};
  }

  const auto log = [&](std::string_view message) { append_helper_log(o.log_file, message); };
  o.print("Pelvorn helper: listening on " + o.pipe_address);
  log("listening on " + o.pipe_address + " pid=" + std::to_string(platform::current_process_id()));
  if (o.console) stop.clear();

  auto listener = platform::listen_pipe(o.pipe_address, o.served_account);
  if (!listener) return std::unexpected(listener.error());
  RequestIntake intake(**listener, ClientRules{o.own_folder, o.served_account, o.request_limit, nullptr});
  if (auto started = intake.start(); !started) return std::unexpected(started.error());
  if (o.on_listening) o.on_listening();

  for (;;) {
    if (stop.requested()) {
      o.print("Pelvorn helper: stop requested");
      return {};
    }
    // Cleared before looking, so an item that arrives after the look
    // raises it again and the wait below returns.
    intake.ready().clear();
    auto next = intake.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) {
      platform::wait_for_either(stop, intake.ready());
      continue;
    }
    auto& item = **next;
    if (answer_request(*item.connection, std::move(item.taken), engine, log, &stop) == ClientOutcome::Shutdown) {
      o.print("Pelvorn helper: shutdown requested");
      return {};
    }
  }
}

}  // namespace pelvorn::ipc
