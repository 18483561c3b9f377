/*
 * Wires the updater to the real system: each member forwards to the platform layer or the standard
 * library, so the update code itself calls only through UpdateServices.
 */
#include <thread>

#include "platform/installer.hpp"
#include "platform/paths.hpp"
#include "update/updater.hpp"

#ifndef PELVORN_UPDATE_HOST
#define PELVORN_UPDATE_HOST "updates.pelvorn.app"
#endif

namespace pelvorn::update {

std::string_view default_update_host() { return PELVORN_UPDATE_HOST; }

UpdateServices UpdateServices::system() {
  // `now` and `installer_limit` are not named here, so they keep the default initializers of the
  // struct: the steady clock and kInstallerLimit.
  return {
      .update_host = std::string(default_update_host()),
      .http_client = [](const platform::HttpClientOptions& o) { return platform::make_http_client(o); },
      .temp_dir = [] { return platform::update_folder_parent(); },
      .prepare_folder = [](const std::filesystem::path& p) { return platform::prepare_private_folder(p); },
      .start_installer = [](const std::filesystem::path& p,
                            const std::vector<std::string>& args) { return platform::start_installer(p, args); },
      .start_thread =
          [](std::function<void()> body) {
            // The std::thread constructor throws when the system can't start a thread; turning
            // that into false keeps the exception from the caller.
            try {
              std::thread(std::move(body)).detach();
              return true;
            } catch (const std::system_error&) {
              return false;
            }
          },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

}  // namespace pelvorn::update
