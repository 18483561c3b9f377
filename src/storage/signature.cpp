/*
 * Keeps signature check results in the signature_cache table through callbacks run by Storage. A
 * lookup selects by path alone, decodes the row and then compares its size and time with the
 * caller's, so a changed file gives an absent result and not an error. Storing is a single upsert
 * keyed by path. Both need the table, so the schema step has to run before them.
 */
#include "storage/signature.hpp"

namespace pelvorn::storage {

namespace {

// The primary key on path is what ON CONFLICT(path) in the upsert relies on. IF NOT EXISTS lets
// the step run again on a database that already has the table.
constexpr std::string_view kSignatureSchema = R"sql(
CREATE TABLE IF NOT EXISTS signature_cache (
  path TEXT PRIMARY KEY NOT NULL,
  file_size INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL,
  status TEXT NOT NULL,
  publisher TEXT,
  subject TEXT,
  checked_at INTEGER NOT NULL
);
)sql";

// A decoded row: the result together with the two values that decide whether it still applies.
struct CachedRow {
  SignatureInfo info;
  std::int64_t file_size;
  std::int64_t modified_ms;
};

// Reads columns by position, so the SELECT in get_cached_signature must keep its order. NULL is
// accepted for publisher and subject; in another column it is an error, and the first error ends
// the read.
StorageResult<CachedRow> query_signature_row(const Statement& s) {
  auto status = s.get<std::string>(0);
  if (!status) return std::unexpected(status.error());
  auto publisher = s.get<std::optional<std::string>>(1);
  if (!publisher) return std::unexpected(publisher.error());
  auto subject = s.get<std::optional<std::string>>(2);
  if (!subject) return std::unexpected(subject.error());
  auto checked = s.get<std::int64_t>(3);
  if (!checked) return std::unexpected(checked.error());
  auto size = s.get<std::int64_t>(4);
  if (!size) return std::unexpected(size.error());
  auto modified = s.get<std::int64_t>(5);
  if (!modified) return std::unexpected(modified.error());
  // The path stays empty because the query does not select it; get_cached_signature fills it in.
  return CachedRow{
      SignatureInfo{{}, parse_signature_status(*status), std::move(*publisher), std::move(*subject), *checked, true},
      *size, *modified};
}

}  // namespace

StorageResult<void> init_signature_schema(Storage& store) {
  return store.write([](Connection& c) { return c.execute_batch(kSignatureSchema); });
}

StorageResult<std::optional<SignatureInfo>> get_cached_signature(Storage& store, std::string_view path,
                                                                 std::int64_t file_size, std::int64_t modified_ms) {
  return store.read([&](const StoreRead& c) -> StorageResult<std::optional<SignatureInfo>> {
    auto stmt = c.prepare(
        "SELECT status, publisher, subject, checked_at, file_size, modified_ms FROM signature_cache WHERE path = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(path); !b) return std::unexpected(b.error());
    auto found = stmt->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<SignatureInfo>{};
    auto row = query_signature_row(*stmt);
    if (!row) return std::unexpected(row.error());
    // Either difference is a miss: a row stored with size 100 and time 5000 is not given for size
    // 100 and time 5001.
    if (row->file_size != file_size || row->modified_ms != modified_ms) return std::optional<SignatureInfo>{};
    row->info.path = std::string(path);
    return std::optional<SignatureInfo>(std::move(row->info));
  });
}

StorageResult<void> put_cached_signature(Storage& store, const SignatureInfo& info, std::int64_t file_size,
                                         std::int64_t modified_ms) {
  return store.write([&](Connection& c) -> StorageResult<void> {
    auto r = c.execute(
        "INSERT INTO signature_cache (path, file_size, modified_ms, status, publisher, subject, checked_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(path) DO UPDATE SET file_size = excluded.file_size, "
        "modified_ms = excluded.modified_ms, status = excluded.status, publisher = excluded.publisher, "
        "subject = excluded.subject, checked_at = excluded.checked_at",
        info.path, file_size, modified_ms, to_text(info.status), info.publisher, info.subject, info.checked_at);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

}  // namespace pelvorn::storage
