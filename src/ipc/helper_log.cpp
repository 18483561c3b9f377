#include "ipc/helper_log.hpp"

#include <chrono>

#include "core/visible_text.hpp"
#include "platform/log_file.hpp"

namespace pelvorn::ipc {

std::string helper_log_line(std::int64_t unix_seconds, std::string_view message) {
  // A line feed in a logged name must not start a line of its own, and no
  // name may turn or hide the text after it: the message is made visible
  // (which leaves a message made visible before as it is).
  return "[" + std::to_string(unix_seconds) + "] " + text::visible(message) + "\n";
}

std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

void append_helper_log(const std::filesystem::path& file, std::string_view message) {
  (void)platform::append_to_file(file, helper_log_line(unix_seconds_now(), message), kMaxHelperLogBytes);
}

std::filesystem::path helper_log_path() { return platform::private_log_dir() / kHelperLogName; }

void append_helper_log(std::string_view message) { append_helper_log(helper_log_path(), message); }

}  // namespace pelvorn::ipc
