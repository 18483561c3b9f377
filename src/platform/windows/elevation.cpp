#include "platform/elevation.hpp"

#include <windows.h>
#include <shlobj.h>

namespace pelvorn::platform {

bool is_elevated() { return IsUserAnAdmin() != FALSE; }

}  // namespace pelvorn::platform
