#include "platform/linux/system_error.hpp"

#include <cstring>

namespace pelvorn::platform::linux_os {

std::string errno_text(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg ? msg : "Unknown error") + " (errno " + std::to_string(code) + ")";
}

}  // namespace pelvorn::platform::linux_os
