#pragma once
// Ask-to-connect evaluation: which connections of a pass need a prompt,
// recorded as pending asks. Each application (by lower-cased process name),
// remote address, port and protocol is asked about at most once for the
// life of the database.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "records/connection.hpp"
#include "records/firewall.hpp"
#include "storage/storage.hpp"

namespace pelvorn::asks {

// "ask:{process name, ASCII lower-cased}:{remote address}:{port}:{protocol}".
std::string ask_id(const ConnectionRecord& record);

// In mode askToConnect: for each outbound record whose application has no
// rule or an outbound rule of ask, records a pending ask stamped with one
// clock reading. Returns the asks newly recorded, in record order; any other
// mode records nothing. The first store failure ends the call with its
// text; asks recorded before it stay recorded.
std::expected<std::vector<PendingAsk>, std::string> collect_pending_asks(
    storage::Storage& store, const std::vector<ConnectionRecord>& records,
    const std::function<std::int64_t()>& clock);
std::expected<std::vector<PendingAsk>, std::string> collect_pending_asks(
    storage::Storage& store, const std::vector<ConnectionRecord>& records);

}  // namespace pelvorn::asks
