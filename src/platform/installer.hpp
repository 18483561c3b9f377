#pragma once
// What the updater needs of the system to run a downloaded installer: a
// folder of its own to download into, and starting the installer.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace pelvorn::platform {

// Creates `folder` with its missing parents (an existing folder is fine)
// and makes sure only the running account can put files into it. On
// Windows the per-user temporary folder is private already. On Linux the
// temporary folder is shared, so a folder that another account made in
// advance (or a link in its place) is refused: its owner could swap the
// installer between its check and its start. The error is the system's
// text.
std::expected<void, std::string> prepare_private_folder(const std::filesystem::path& folder);

// The folder the update's download folder ("PelvornUpdate") is made in: the
// per-user temporary folder on Windows. On Linux the temporary folder is
// shared, and any account could make "PelvornUpdate" there first and so
// block every update: the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache) followed by "com.pelvorn.app" instead, and the temporary folder
// only when no home folder is known.
std::filesystem::path update_folder_parent();

// Starts the installer with the arguments and does not wait for it: no
// console window (CREATE_NO_WINDOW), the standard streams and the current
// folder inherited, its handles closed at once. On Linux the file is made
// executable for its owner and started in a session of its own. The error
// is the system's text.
std::expected<void, std::string> start_installer(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args);

}  // namespace pelvorn::platform
