#pragma once
// The security alert store (table security_alerts) and the lookup of which
// connection ids the history already knows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/alerts.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {


// Schema step of the security alerts; run by open_database.
StorageResult<void> init_alerts_schema(Storage& store);

// Stores the alert unless its id exists; true when a row was added. An
// existing row, its read flag included, is left as it is.
StorageResult<bool> insert_security_alert(Storage& store, const SecurityAlert& alert);

// Stores each alert unless its id exists, all in one transaction, and tells
// for each, in order, whether a row was added. On a failure the alerts
// stored before the failing one are kept (committed) when the store still
// can, and the error comes back.
StorageResult<std::vector<bool>> insert_security_alerts(Storage& store, const std::vector<SecurityAlert>& alerts);

// Newest first. The category is compared exactly with the stored text; the
// limit is bound unchanged (negative: no limit).
StorageResult<std::vector<SecurityAlert>> load_security_alerts(Storage& store, std::int64_t limit,
                                                               const std::optional<std::string>& category,
                                                               bool unread_only);

// The user's acknowledgements; both are durable when they return.
// True when an unread alert with this id was marked read.
StorageResult<bool> mark_alert_read(Storage& store, const std::string& id);
// Marks every unread alert (of the category, when given) read; returns how
// many changed.
StorageResult<std::uint64_t> mark_all_alerts_read(Storage& store, const std::optional<std::string>& category);
StorageResult<std::int64_t> count_unread_alerts(Storage& store);

// For each of a pass's records, whether its id has a row in
// connection_history. Any number of records:
// those the live snapshot does not vouch for are looked up in chunks that
// stay far below SQLite's host-parameter limit.
StorageResult<std::vector<bool>> history_holds(Storage& store, const std::vector<ConnectionRecord>& records);

}  // namespace pelvorn::storage
