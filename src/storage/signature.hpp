#pragma once
// The signature cache (table signature_cache): one verification result per
// executable path, valid while the file keeps the size and modification
// time it had when it was verified. Rows are replaced, never deleted.

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/signature.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

// Schema step of the signature cache; run by open_database.
StorageResult<void> init_signature_schema(Storage& store);

// The stored result for the path (compared exactly), marked cached; absent
// when there is none or when the file's size or modification time (ms) no
// longer match. A stale row stays until the next put replaces it.
StorageResult<std::optional<SignatureInfo>> get_cached_signature(Storage& store, std::string_view path,
                                                                 std::int64_t file_size, std::int64_t modified_ms);

// Inserts or replaces the row of info.path; the cached flag is not stored.
StorageResult<void> put_cached_signature(Storage& store, const SignatureInfo& info, std::int64_t file_size,
                                         std::int64_t modified_ms);

}  // namespace pelvorn::storage
