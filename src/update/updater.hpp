#pragma once
// The updater: asking the update server for its version manifest, and
// downloading, checking and starting the installer it names. What it needs
// of the system comes in `UpdateServices`, so tests run it against a fake
// server, a temporary folder and a recorded installer start.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/shell.hpp"
#include "records/update.hpp"

namespace pelvorn::update {

inline constexpr std::chrono::milliseconds kManifestTimeout{12'000};
inline constexpr std::chrono::milliseconds kDownloadTimeout{600'000};
inline constexpr std::chrono::milliseconds kExitDelay{900};
inline constexpr std::string_view kProgressEvent = "update-download-progress";
// The least time between two progress events of one download (about ten a
// second, whatever the chunks the server sends).
inline constexpr std::chrono::milliseconds kProgressInterval{100};
// The most a manifest and an installer may hold: a larger one is refused,
// and one whose announced length is larger is refused before its body.
inline constexpr std::uint64_t kManifestLimit = 1u << 20;
inline constexpr std::uint64_t kInstallerLimit = 512u << 20;

// "the manifest is larger than 1 MiB", "the installer is larger than 512 MiB".
std::string too_large_text(std::string_view what, std::uint64_t limit);

// The update server's host name, a build setting (PELVORN_UPDATE_HOST).
std::string_view default_update_host();

struct UpdateServices {
  // The update server: the manifest is "https://" + host + "/version.json",
  // and installers are taken from this host or "www." + host only.
  std::string update_host;
  std::function<std::expected<std::unique_ptr<platform::HttpClient>, std::string>(const platform::HttpClientOptions&)>
      http_client;
  // The folder that holds "PelvornUpdate" (see platform::update_folder_parent).
  std::function<std::filesystem::path()> temp_dir;
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> prepare_folder;
  std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::vector<std::string>&)>
      start_installer;
  // Starts a detached thread; false when it could not be started.
  std::function<bool(std::function<void()>)> start_thread;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The clock the progress events are spaced by.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The largest installer taken, in bytes.
  std::uint64_t installer_limit = kInstallerLimit;

  // The system's: the default host, the system HTTP client and temporary
  // folder, the real installer start, a detached std::thread.
  static UpdateServices system();
};

// Fetches the manifest and compares its version with `version`. Never
// fails: a failed check is a result with checkOk false and the error text.
// forceUpdate is true only for a newer version that start_app_update can
// install (an address that passes check_download_url and a sha256); a
// forced one that cannot be installed answers forceUpdate false with the
// reason as its error. The caller raises the update gate when forceUpdate
// is true.
UpdateCheckResult check_for_update(const UpdateServices& services, std::string_view version);

// The redirect rule of both requests: only to an https address on the
// update host (or "www." + it), on the default port, without credentials,
// and with no backslash or control character anywhere in it (where URL
// readers part ways on what the text names). Gives the address to request,
// which is the reader's serialization of what was judged, or the refusal's
// text.
std::expected<std::string, std::string> check_redirect_url(std::string_view url, std::string_view update_host);

// The installer address rules: an absolute https URL on the update host
// (or "www." + it) whose path ends in ".exe" (any letter case). Gives the
// URL to request, or the refusal's text.
std::expected<std::string, std::string> check_download_url(std::string_view text, std::string_view update_host);

// Where the installer is saved: temp/PelvornUpdate/Pelvorn-setup.exe.
std::filesystem::path installer_path(const std::filesystem::path& temp);

// Checks the address, downloads the installer ("update-download-progress"
// events: the first chunk, then at most one per kProgressInterval, and the
// final count; a file that fails to arrive whole is removed),
// verifies its SHA-256 digest and starts it with
// "/S"; then a detached thread runs `exit_after_installer`. An installer is
// never started unverified: without an expected digest the update is
// refused. The error is the text the invoke is rejected with.
std::expected<void, std::string> start_app_update(const UpdateServices& services, std::string_view version,
                                                  const platform::AppHandle& app, std::string_view download_url,
                                                  std::optional<std::string_view> sha256);

// After the delay: hides the main window and ends the program with 0.
void exit_after_installer(const UpdateServices& services, const platform::AppHandle& app);

}  // namespace pelvorn::update
