#pragma once
// Text of a Linux error: the system's message and the errno value, such as
// "Broken pipe (errno 32)".

#include <cerrno>
#include <string>

namespace pelvorn::platform::linux_os {

std::string errno_text(int code);
inline std::string last_errno_text() { return errno_text(errno); }

}  // namespace pelvorn::platform::linux_os
