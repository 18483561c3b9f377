#pragma once

#include "storage/storage.hpp"

namespace pelvorn::storage {

// Schema step of the reverse-DNS cache and DNS activity; run by open_database.
StorageResult<void> init_dns_schema(Storage& store);

}  // namespace pelvorn::storage
