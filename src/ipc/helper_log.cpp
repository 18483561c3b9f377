#include "ipc/helper_log.hpp"

#include <chrono>

#include "platform/paths.hpp"

namespace pelvorn::ipc {

std::string helper_log_line(std::int64_t unix_seconds, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds) + "] ";
  line.append(message);
  line.push_back('\n');
  return line;
}

std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

void append_helper_log(const std::filesystem::path& file, std::string_view message) {
  (void)append_to_file(file, helper_log_line(unix_seconds_now(), message));
}

void append_helper_log(std::string_view message) {
  append_helper_log(platform::temp_dir() / kHelperLogName, message);
}

}  // namespace pelvorn::ipc
