#pragma once

#include "storage/storage.hpp"

namespace pelvorn::storage {

// Schema step of the retention settings' defaults; run by open_database.
StorageResult<void> ensure_retention_defaults(Storage& store);

}  // namespace pelvorn::storage
