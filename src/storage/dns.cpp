#include "storage/dns.hpp"

namespace pelvorn::storage {

StorageResult<void> init_dns_schema(Storage&) { return {}; }

}  // namespace pelvorn::storage
