#include "ipc/pipe_server.hpp"

#include <cstdio>

#include "core/text.hpp"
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
#ifdef _WIN32
  return text::unicode_lower(client) == text::unicode_lower(own);
#else
  return client == own;
#endif
}

std::string too_many_rules_text(std::size_t rules) {
  return "sync request refused: " + std::to_string(rules) + " rules, at most " + std::to_string(kMaxSyncRules) +
         " are accepted";
}

bool is_trusted_account(const platform::PeerAccount& peer, std::optional<std::uint32_t> served_account) {
  if (peer.privileged || !peer.user_id) return true;
  return *peer.user_id == platform::current_user_id().value_or(0) || (served_account && *peer.user_id == *served_account);
}

ClientOutcome serve_client(platform::PipeConnection& connection, const ClientRules& rules, const SyncEngine& engine,
                           const std::function<void(std::string_view)>& log) {
  // Another account, or an unknown program, is dropped without reading or
  // answering.
  auto account = connection.peer_account();
  if (!account || !is_trusted_account(*account, rules.served_account)) return ClientOutcome::Refused;
  auto peer = connection.peer_executable();
  if (!peer || !is_trusted_client(*peer, rules.own_folder)) return ClientOutcome::Refused;

  HelperResponse response;
  bool shutdown = false;
  connection.set_deadline(std::chrono::steady_clock::now() + rules.request_limit, rules.stop);
  auto frame = read_frame(connection);
  auto request = frame ? decode_frame<HelperRequest>(*frame) : std::unexpected(frame.error());
  const auto* sync = request ? std::get_if<SyncRequest>(&*request) : nullptr;
  if (!request) {
    response.error = request.error();
  } else if (sync && sync->rules.size() > kMaxSyncRules) {
    response.error = too_many_rules_text(sync->rules.size());
  } else if (std::holds_alternative<ShutdownRequest>(*request) && !account->privileged) {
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
  connection.set_deadline(std::chrono::steady_clock::now() + kAnswerWriteLimit, rules.stop);
  if (auto out = encode_frame(response)) (void)pipe_write_all(connection, *out);
  return shutdown ? ClientOutcome::Shutdown : ClientOutcome::Served;
}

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
  const ClientRules rules{o.own_folder, o.served_account, o.request_limit, &stop};
  if (!listener) return std::unexpected(listener.error());

  for (;;) {
    if (stop.requested()) {
      o.print("Pelvorn helper: stop requested");
      return {};
    }
    auto connection = (*listener)->accept(stop);
    if (!connection) return std::unexpected(connection.error());
    if (!*connection) continue;  // woken by a stop: seen at the top
    if (serve_client(**connection, rules, engine, log) == ClientOutcome::Shutdown) {
      o.print("Pelvorn helper: shutdown requested");
      return {};
    }
  }
}

}  // namespace pelvorn::ipc
