#pragma once
// The helper log: "pelvorn-helper.log", one line per message:
// "[<unix seconds>] <message>\n", the message made visible (controls, bidi
// and invisible characters written out, core/visible_text.hpp). Both programs append to it; failures are ignored.
//
// Where: the temporary folder of the running account; on Linux a process
// running as root writes to /var/log/pelvorn/ instead (made root-only, 0700),
// since its temporary folder is the shared /tmp, where anyone may create
// the file first. The file is never written through a symbolic link, never
// when it is not a regular file, and on Linux never when another account
// owns it. Once it reaches 1 MiB it is emptied before the next line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelvorn::ipc {

inline constexpr const char* kHelperLogName = "pelvorn-helper.log";
inline constexpr std::uint64_t kMaxHelperLogBytes = 1024 * 1024;

// Where this process writes the helper log (see above); on Linux as root the
// folder is made first.
std::filesystem::path helper_log_path();

// "[<seconds>] <message>\n", the message made visible.
std::string helper_log_line(std::int64_t unix_seconds, std::string_view message);

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t unix_seconds_now();

// Appends one line to the log at helper_log_path().
void append_helper_log(std::string_view message);
// Appends one line to the log file at path (tests, and the path above).
void append_helper_log(const std::filesystem::path& file, std::string_view message);

}  // namespace pelvorn::ipc
