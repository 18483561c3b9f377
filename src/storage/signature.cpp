#include "storage/signature.hpp"

namespace pelvorn::storage {

StorageResult<void> init_signature_schema(Storage&) { return {}; }

}  // namespace pelvorn::storage
