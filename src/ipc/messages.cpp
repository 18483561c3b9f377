/*
 * Turns helper requests and responses into JSON frames and back. Encoding writes the JSON text and
 * wraps it with frame_json; decoding takes the payload out with frame_payload and parses it. A
 * request is parsed by hand because its command decides which other members matter, and it may
 * come as an object or as an array; a response is read through a record description. A sync
 * request in either form must also pass the NUL check before the caller receives it.
 */
#include "ipc/messages.hpp"

#include <array>

#include "core/json_record.hpp"

namespace pelvorn::ipc {

namespace {

// The order must match Command below, because read_command casts the index of the matching name
// straight to the enum.
constexpr std::array<std::string_view, 3> kCommands = {"ping", "sync", "shutdown"};
enum class Command { Ping, Sync, Shutdown };

// The response as the reader takes it: optional members may be absent or
// null, the array form holds all three.
struct ResponseForm {
  bool ok = false;
  std::optional<FirewallSyncResult> result;
  std::optional<std::string> error;
};

// Found by argument-dependent lookup through Tag<ResponseForm>.
constexpr auto json_record(json::Tag<ResponseForm>) {
  // These names must stay the same as the keys response_json writes, since parse_response reads
  // through this record.
  return json::record("HelperResponse", json::field("ok", &ResponseForm::ok),
                      json::field("result", &ResponseForm::result), json::field("error", &ResponseForm::error));
}

bool read_command(json::Reader& r, Command& out) {
  const auto kind = r.peek_kind();
  if (!kind) return false;
  if (*kind != json::Kind::String) return r.fail_invalid_type("variant identifier");
  std::string text;
  if (!r.read_string(text)) return false;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i] == text) {
      out = static_cast<Command>(i);
      return true;
    }
  }
  return r.fail_unknown_variant(text, kCommands);
}

// Only for commands without members: whatever is not Ping becomes a shutdown, so callers must
// handle Sync before they get here.
HelperRequest unit_request(Command c) {
  if (c == Command::Ping) return PingRequest{};
  return ShutdownRequest{};
}

// Object form: "cmd" may come anywhere, so the other members are skipped
// on the first pass and read afterwards from their marks.
bool read_request_object(json::Reader& r, HelperRequest& out) {
  struct Held {
    std::string key;
    json::Reader::Mark mark;
  };
  std::vector<Held> held;
  std::optional<Command> command;
  if (!r.begin_object()) return false;
  std::string key;
  while (r.next_key(key)) {
    if (key == "cmd") {
      // A second command is refused even when it repeats the first, so a request never depends on
      // which of the two is taken.
      if (command) return r.fail_duplicate_field("cmd");
      Command c{};
      if (!read_command(r, c)) return false;
      command = c;
      continue;
    }
    // Repeated keys are held too, because whether they matter is known only once the command is.
    // In {"rules":[],"cmd":"sync","settings":{}} the rules are marked before the command is seen,
    // then read from that mark.
    if (key == "settings" || key == "rules") held.push_back({key, r.mark()});
    if (!r.skip_value()) return false;
  }
  if (r.failed()) return false;
  if (!command) return r.fail_missing_field("cmd");
  // For ping and shutdown the held members are dropped unread, so their types and repeats are not
  // checked.
  if (*command != Command::Sync) {
    out = unit_request(*command);
    return true;
  }
  // The reader now stands behind the closing brace. The loop below moves it back into the object,
  // so this position is restored afterwards for the finish call in parse_request.
  const auto end = r.mark();
  SyncRequest sync;
  bool has_settings = false, has_rules = false;
  for (const auto& h : held) {
    // A reference, so that setting it below records the member as seen for both the repeat check
    // and the missing-field checks.
    bool& seen = h.key == "settings" ? has_settings : has_rules;
    if (seen) return r.fail_duplicate_field(h.key);
    seen = true;
    r.rewind(h.mark);
    const bool ok = h.key == "settings" ? json::read_value(r, sync.settings) : json::read_value(r, sync.rules);
    if (!ok) return false;
  }
  r.rewind(end);
  if (!has_settings) return r.fail_missing_field("settings");
  if (!has_rules) return r.fail_missing_field("rules");
  out = std::move(sync);
  return true;
}

bool read_request_array(json::Reader& r, HelperRequest& out) {
  if (!r.begin_array()) return false;
  // next_element returns false both at the end of the array and on an error, so failed() tells an
  // empty array, which lacks its command, from broken JSON.
  if (!r.next_element()) return r.failed() ? false : r.fail_missing_field("cmd");
  Command command{};
  if (!read_command(r, command)) return false;
  // Counts (and syntax-checks) whatever follows, for the length message.
  auto count_rest = [&](std::size_t& n) {
    while (r.next_element()) {
      if (!r.skip_value()) return false;
      ++n;
    }
    return !r.failed();
  };
  if (command != Command::Sync) {
    std::size_t extra = 0;
    if (!count_rest(extra)) return false;
    if (extra > 0) {
      // The count leaves out the command itself: ["ping", 1, 2] reports a length of 2.
      return r.fail_invalid_length(extra, std::string("unit variant HelperRequest::") +
                                              (command == Command::Ping ? "Ping" : "Shutdown"));
    }
    out = unit_request(command);
    return true;
  }
  constexpr std::string_view kSyncLength = "struct variant HelperRequest::Sync with 2 elements";
  SyncRequest sync;
  // Counts the elements after the command. ["sync", settings] falls through to the last line with
  // 1, while two further elements after the rules make it 4; both are refused, as only 2 fits.
  std::size_t n = 0;
  if (r.next_element()) {
    if (!json::read_value(r, sync.settings)) return false;
    ++n;
    if (r.next_element()) {
      if (!json::read_value(r, sync.rules)) return false;
      ++n;
      if (!count_rest(n)) return false;
      if (n > 2) return r.fail_invalid_length(n, kSyncLength);
      out = std::move(sync);
      return true;
    }
  }
  // A syntax error also ends the element loop early, and its own message must not be replaced by
  // the length message.
  if (r.failed()) return false;
  return r.fail_invalid_length(n, kSyncLength);
}

// A NUL ends a text at every C interface the helper hands a rule to (the
// firewall's, the file system's), so the rule the helper checked would not
// be the one written; no program, name or path the system reports holds
// one. Other control and bidi characters are the system's truth in a name
// or path and are taken: the firewall must name the program exactly, and
// every text built from them for a person is made visible.
std::optional<std::string> nul_problem(const SyncRequest& sync) {
  for (std::size_t i = 0; i < sync.rules.size(); ++i) {
    const AppFirewallRule& rule = sync.rules[i];
    const std::pair<std::string_view, std::string_view> texts[] = {
        {"id", rule.id},
        {"processName", rule.process_name},
        {"executablePath", rule.executable_path ? std::string_view(*rule.executable_path) : std::string_view()},
    };
    for (const auto& [key, value] : texts) {
      if (value.find('\0') != std::string_view::npos) {
        // The index counts from zero, so the first rule is reported as "rule 0".
        return "rule " + std::to_string(i) + ": `" + std::string(key) + "` holds a NUL character";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string request_json(const HelperRequest& request) {
  json::Writer w;
  w.begin_object();
  w.key("cmd");
  // Only a sync carries members beyond the command; the names written here must be ones that
  // read_command knows.
  if (const auto* sync = std::get_if<SyncRequest>(&request)) {
    w.value("sync");
    w.key("settings");
    json::write_value(w, sync->settings);
    w.key("rules");
    json::write_value(w, sync->rules);
  } else {
    w.value(std::holds_alternative<PingRequest>(request) ? "ping" : "shutdown");
  }
  w.end_object();
  return w.take();
}

std::string response_json(const HelperResponse& response) {
  json::Writer w;
  w.begin_object();
  w.member("ok", response.ok);
  // Absent members are left out, and ResponseForm accepts that because both of its members are
  // optional.
  if (response.result) {
    w.key("result");
    json::write_value(w, *response.result);
  }
  if (response.error) w.member("error", *response.error);
  w.end_object();
  return w.take();
}

std::expected<HelperRequest, std::string> parse_request(std::string_view text) {
  json::Reader r(text);
  // Starts out as a ping, the variant's first alternative, and is returned only after a reader has
  // filled it and every check has passed.
  HelperRequest request;
  bool ok = false;
  if (const auto kind = r.peek_kind()) {
    if (*kind == json::Kind::Object) {
      ok = read_request_object(r, request);
    } else if (*kind == json::Kind::Array) {
      ok = read_request_array(r, request);
    } else {
      // This only records the error; ok stays false, so the common exit below returns the text.
      r.fail_invalid_type("internally tagged enum HelperRequest");
    }
  }
  // finish runs only after a successful read, so an earlier error is the one reported.
  if (!ok || !r.finish()) return std::unexpected(r.error());
  // Done after parsing so that the object and array forms are covered by the same check.
  if (const auto* sync = std::get_if<SyncRequest>(&request)) {
    if (auto problem = nul_problem(*sync)) return std::unexpected(std::move(*problem));
  }
  return request;
}

std::expected<HelperResponse, std::string> parse_response(std::string_view text) {
  auto form = json::read<ResponseForm>(text);
  if (!form) return std::unexpected(form.error());
  return HelperResponse{form->ok, std::move(form->result), std::move(form->error)};
}

std::expected<Bytes, std::string> encode_frame(const HelperRequest& request) { return frame_json(request_json(request)); }
std::expected<Bytes, std::string> encode_frame(const HelperResponse& response) { return frame_json(response_json(response)); }

template <>
std::expected<HelperRequest, std::string> decode_frame<HelperRequest>(std::span<const std::uint8_t> frame) {
  // The payload is a view into frame, so the frame's bytes must stay in place until parsing is
  // done.
  auto payload = frame_payload(frame);
  if (!payload) return std::unexpected(payload.error());
  return parse_request(*payload);
}

template <>
std::expected<HelperResponse, std::string> decode_frame<HelperResponse>(std::span<const std::uint8_t> frame) {
  auto payload = frame_payload(frame);
  if (!payload) return std::unexpected(payload.error());
  return parse_response(*payload);
}

}  // namespace pelvorn::ipc
