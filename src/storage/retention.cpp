#include "storage/retention.hpp"

namespace pelvorn::storage {

StorageResult<void> ensure_retention_defaults(Storage&) { return {}; }

}  // namespace pelvorn::storage
