#include "storage/alerts.hpp"

namespace pelvorn::storage {

StorageResult<void> init_alerts_schema(Storage&) { return {}; }

}  // namespace pelvorn::storage
