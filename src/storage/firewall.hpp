#pragma once

#include "storage/storage.hpp"

namespace pelvorn::storage {

// Schema step of the firewall rules, audit log and pending asks; run by open_database.
StorageResult<void> init_firewall_schema(Storage& store);

}  // namespace pelvorn::storage
