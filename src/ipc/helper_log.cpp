#include "ipc/helper_log.hpp"

#include <chrono>

#include "platform/log_file.hpp"

namespace pelvorn::ipc {

std::string helper_log_line(std::int64_t unix_seconds, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds) + "] ";
  // A line feed in a logged name must not start a line of its own; a
  // backslash before an "x" is escaped too, so no text reads as an escape.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    const bool escape = c < 0x20 || c == 0x7F || (c == '\\' && i + 1 < message.size() && message[i + 1] == 'x');
    if (!escape) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    line += "\\x";
    line.push_back(kHex[c >> 4]);
    line.push_back(kHex[c & 0xF]);
  }
  line.push_back('\n');
  return line;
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
