#include "storage/text_fold.hpp"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "core/text.hpp"

namespace pelvorn::storage {

namespace {

void unicode_lower_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* arg = argv[0];
  if (sqlite3_value_type(arg) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(arg));
  if (!p) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string_view s(p, static_cast<std::size_t>(sqlite3_value_bytes(arg)));

  // Most stored values (addresses, executable names) are ASCII without
  // capitals: hand them back without copying.
  bool ascii = true;
  bool has_upper = false;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') has_upper = true;
  }
  if (ascii && !has_upper) {
    sqlite3_result_text64(ctx, p, s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return;
  }
  std::string lowered = ascii ? text::ascii_lower(s) : text::unicode_lower(s);
  sqlite3_result_text64(ctx, lowered.data(), lowered.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

StorageResult<void> register_text_functions(Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.raw(), "unicode_lower", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            &unicode_lower_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(StorageError::sqlite(conn.last_error()));
  return {};
}

}  // namespace pelvorn::storage
