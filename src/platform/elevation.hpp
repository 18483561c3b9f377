#pragma once
// Whether the running process has administrator rights: IsUserAnAdmin on
// Windows, effective user id 0 on Linux.

namespace pelvorn::platform {

bool is_elevated();

}  // namespace pelvorn::platform
