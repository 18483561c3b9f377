#pragma once
// The helper log: "pelvorn-helper.log" in the temporary folder of the running
// account, one line per message: "[<unix seconds>] <message>\n". Both
// programs append to it; failures are ignored.
//
// The file is created with the folder's default protection and is never
// opened up further: a service's log stays writable only by the service's
// account. On Linux a symbolic link or anything but a regular file at the
// path is not written through.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelvorn::ipc {

inline constexpr const char* kHelperLogName = "pelvorn-helper.log";

// "[<seconds>] <message>\n".
std::string helper_log_line(std::int64_t unix_seconds, std::string_view message);

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t unix_seconds_now();

// Appends one line to the log in the temporary folder.
void append_helper_log(std::string_view message);
// Appends one line to the log file at path (tests, and the path above).
void append_helper_log(const std::filesystem::path& file, std::string_view message);

// Appends bytes to the file at path, creating it when missing; false on any
// failure. Platform part of the log.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace pelvorn::ipc
