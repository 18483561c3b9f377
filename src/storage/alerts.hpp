#pragma once

#include "storage/storage.hpp"

namespace pelvorn::storage {

// Schema step of the security alerts; run by open_database.
StorageResult<void> init_alerts_schema(Storage& store);

}  // namespace pelvorn::storage
