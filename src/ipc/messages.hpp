#pragma once
// The messages on the helper's pipe. `pelvorn` sends a HelperRequest and
// reads a HelperResponse; the helper reads the request and answers.
//
// On the pipe a request is {"cmd":"ping"}, {"cmd":"sync","settings":{...},
// "rules":[...]} or {"cmd":"shutdown"} (the array form ["sync", settings,
// rules] is read too); a response is {"ok":true} with "result" after a sync
// or "error" after a failure. The response is the one message that leaves
// absent members out instead of writing null.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/frame.hpp"
#include "records/firewall.hpp"

namespace pelvorn::ipc {

struct PingRequest {
  bool operator==(const PingRequest&) const = default;
};
struct SyncRequest {
  FirewallSettings settings;
  std::vector<AppFirewallRule> rules;
  bool operator==(const SyncRequest&) const = default;
};
struct ShutdownRequest {
  bool operator==(const ShutdownRequest&) const = default;
};
using HelperRequest = std::variant<PingRequest, SyncRequest, ShutdownRequest>;

struct HelperResponse {
  bool ok = false;
  std::optional<FirewallSyncResult> result;
  std::optional<std::string> error;
  bool operator==(const HelperResponse&) const = default;
};

// Compact JSON, keys in the order above.
std::string request_json(const HelperRequest& request);
std::string response_json(const HelperResponse& response);

// Strict readers of one JSON document; errors are the JSON reader's texts
// ("missing field `cmd` at line 1 column 2", ...).
std::expected<HelperRequest, std::string> parse_request(std::string_view json);
std::expected<HelperResponse, std::string> parse_response(std::string_view json);

// The frame for a message; "IPC payload too large" at 2^32 bytes or more.
std::expected<Bytes, std::string> encode_frame(const HelperRequest& request);
std::expected<Bytes, std::string> encode_frame(const HelperResponse& response);

// The message in a frame (bytes after its payload are ignored): "IPC frame
// too short", "IPC frame truncated" or the JSON reader's text.
template <class Message>
std::expected<Message, std::string> decode_frame(std::span<const std::uint8_t> frame);
template <>
std::expected<HelperRequest, std::string> decode_frame<HelperRequest>(std::span<const std::uint8_t> frame);
template <>
std::expected<HelperResponse, std::string> decode_frame<HelperResponse>(std::span<const std::uint8_t> frame);

}  // namespace pelvorn::ipc
