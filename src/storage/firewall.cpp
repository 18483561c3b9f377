#include "storage/firewall.hpp"

namespace pelvorn::storage {

StorageResult<void> init_firewall_schema(Storage&) { return {}; }

}  // namespace pelvorn::storage
