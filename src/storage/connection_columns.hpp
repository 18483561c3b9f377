#pragma once
// A connection's values (records/connection.hpp, kConnectionFields) in the
// store's tables: the column list and definitions, and binding and reading
// them. Every statement over a connection's values is made from these.

#include <string>
#include <string_view>

#include "records/connection.hpp"
#include "storage/sqlite.hpp"

namespace pelvorn::storage {

// "pid, process_name, ..., threat_score": the value columns in list order.
const std::string& connection_columns();

// The same columns, each written as `format` with every "{}" replaced by
// the column's name and joined by `separator`: "{} = excluded.{}" and ", "
// give an upsert's assignments.
std::string each_connection_column(std::string_view format, std::string_view separator);

// "(id TEXT PRIMARY KEY NOT NULL, timestamp INTEGER NOT NULL, pid ...)": the
// file's connections table (unused: the live snapshot is held in memory),
// which the tests' plain-statement reference also makes as a TEMP table.
const std::string& connections_table_columns();

// The value column definitions ("pid INTEGER NOT NULL, ..."), for the
// history table.
const std::string& connection_column_definitions();

// Binds the values to ?first .. ?first + kConnectionFieldCount - 1.
StorageResult<void> bind_connection_values(Statement& s, int first, const ConnectionValues& v);

// Reads the values from columns first .. first + kConnectionFieldCount - 1.
StorageResult<void> read_connection_values(const Statement& s, int first, ConnectionValues& v);

}  // namespace pelvorn::storage
