#pragma once
// The user's base folders after the XDG base-directory convention.

#include <expected>
#include <filesystem>
#include <string>

namespace pelvorn::platform::linux_dirs {

// The folder named by the environment variable when it holds an absolute
// path, else the home folder ($HOME, else the account's) joined with the
// fallback, e.g. ("XDG_CONFIG_HOME", ".config").
std::expected<std::filesystem::path, std::string> xdg_base_dir(const char* variable,
                                                               const std::filesystem::path& fallback);

}  // namespace pelvorn::platform::linux_dirs
