#include "platform/elevation.hpp"

#include <unistd.h>

namespace pelvorn::platform {

bool is_elevated() { return geteuid() == 0; }

}  // namespace pelvorn::platform
