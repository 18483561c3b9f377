#pragma once

#include "storage/storage.hpp"

namespace pelvorn::storage {

// Schema step of the signature cache; run by open_database.
StorageResult<void> init_signature_schema(Storage& store);

}  // namespace pelvorn::storage
