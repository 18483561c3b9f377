#pragma once
// Where the program keeps its files.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelvorn::platform {

inline constexpr const char* kAppIdentifier = "com.pelvorn.app";

// The per-user application data folder followed by "com.pelvorn.app": the
// roaming application-data folder on Windows, $XDG_DATA_HOME (else
// ~/.local/share) on Linux. The folder is not created here.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The system's temporary folder of the running account (on Windows
// GetTempPath2W where the system has it, so a LocalSystem process gets the
// folder only it may write, else GetTempPathW).
std::filesystem::path temp_dir();

// A file-system path from UTF-8 text: converted to UTF-16 on Windows, the
// bytes as they are on Linux (where names need not be UTF-8).
std::filesystem::path path_from_utf8(std::string_view utf8);
// Full path of the running program's executable.
std::expected<std::filesystem::path, std::string> current_executable_path();
// The running process's id.
std::uint32_t current_process_id();
// A path as UTF-8 text, as the system shows it: UTF-16 with unpaired
// surrogates replaced on Windows, the bytes with invalid UTF-8 replaced on
// Linux (both by U+FFFD).
std::string path_text(const std::filesystem::path& path);
// A path as UTF-8 text exactly, nothing replaced; else why not: "not valid
// Unicode" (an unpaired surrogate, Windows) or "not valid UTF-8" (Linux).
std::expected<std::string, std::string> exact_path_text(const std::filesystem::path& path);
// The longest path the system names a file by, in its own units: 4,096
// bytes on Linux, 32,767 UTF-16 units on Windows.
extern const std::size_t kLongestPath;
// A UTF-8 path text's length in those units.
std::size_t path_length(std::string_view utf8);
// Whether two path texts name the same file by the system's rule for
// letter case: compared case-blind on Windows, byte for byte on Linux.
bool same_path_text(std::string_view a, std::string_view b);
// std::fopen by path (_wfopen on Windows, so any name opens); errno tells
// why a null answer failed.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

}  // namespace pelvorn::platform
