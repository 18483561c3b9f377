#pragma once
// Where the program keeps its files.

#include <expected>
#include <filesystem>
#include <string>

namespace pelvorn::platform {

inline constexpr const char* kAppIdentifier = "com.pelvorn.app";

// The per-user application data folder followed by "com.pelvorn.app": the
// roaming application-data folder on Windows, $XDG_DATA_HOME (else
// ~/.local/share) on Linux. The folder is not created here.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The system's temporary folder.
std::filesystem::path temp_dir();

}  // namespace pelvorn::platform
