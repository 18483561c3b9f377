// The Linux stand-in for the service manager; what it keeps and does is
// described in platform/service_manager.hpp.

#include "platform/service_manager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "core/text.hpp"
#include "platform/linux/detached_process.hpp"
#include "platform/linux/root_files.hpp"
#include "platform/pipe.hpp"
#include "platform/linux/system_error.hpp"

namespace pelvorn::platform {

using linux_os::last_errno_text;

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderVariable = "PELVORN_SERVICE_FOLDER";

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Root executes what the registration names, so it is written as the
// rule table is: mode 0644 whatever the umask, through a fresh temporary
// file, fsynced, renamed into place.
std::expected<void, std::string> write_text(const fs::path& p, const std::string& content) {
  return linux_os::replace_file(p, content, 0644);
}

std::string exe_of(pid_t pid) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : exe.string();
}

// The body of the service running in this process, for the signal handler.
ServiceBody* g_body = nullptr;

void on_stop_signal(int) {
  if (g_body) handle_service_control(1, *g_body);
}

class StandInServiceManager final : public ServiceManager {
 public:
  explicit StandInServiceManager(ServiceOptions options)
      : folder_(options.state_folder / "services" / options.name) {}

  std::expected<void, std::string> create(const fs::path& helper_exe) override {
    std::error_code ec;
    if (!fs::exists(helper_exe, ec)) return std::unexpected("helper executable not found: " + helper_exe.string());
    const fs::path exe = fs::weakly_canonical(fs::absolute(helper_exe, ec), ec);
    auto made = linux_os::make_folders(folder_, 0755);
    if (!made || ::access(folder_.c_str(), W_OK) != 0) {
      return std::unexpected("service manager (admin required): " + (made ? last_errno_text() : made.error()));
    }
    if (fs::exists(registration(), ec)) return std::unexpected(std::string("create service: the service already exists"));
    // The account the installer acts for may talk to the service's helper.
    if (auto account = invoking_user_id()) {
      if (auto w = write_text(account_file(), std::to_string(*account)); !w) return std::unexpected("create service: " + w.error());
    } else {
      fs::remove(account_file(), ec);
    }
    if (auto w = write_text(registration(), exe.string()); !w) return std::unexpected("create service: " + w.error());
    return start();
  }

  std::expected<void, std::string> start() override {
    auto exe = registered_exe();
    if (!exe) return std::unexpected(std::string("open service: the service does not exist"));
    if (running_pid(*exe)) return {};
    if (auto w = write_text(folder_ / "start-pending", ""); !w) return std::unexpected("start service: " + w.error());
    return spawn_detached(*exe);
  }

  std::expected<void, std::string> stop() override {
    auto exe = registered_exe();
    if (!exe) return std::unexpected(std::string("open service: the service does not exist"));
    auto pid = running_pid(*exe);
    if (!pid) return std::unexpected(std::string("stop service: the service is not running"));
    if (::kill(*pid, SIGTERM) != 0) return std::unexpected("stop service: " + last_errno_text());
    return {};
  }

  std::expected<void, std::string> remove() override {
    (void)stop();
    std::error_code ec;
    if (!fs::exists(registration(), ec)) return {};
    if (!fs::remove(registration(), ec) || ec) {
      return std::unexpected("delete service (admin required): " + (ec ? ec.message() : std::string("not removed")));
    }
    fs::remove(folder_ / "start-pending", ec);
    fs::remove(account_file(), ec);
    // The stopping process would remove its pid file as it ends, maybe
    // after this; the folder goes with its last file, and the folder of
    // services with its last service.
    fs::remove(folder_ / "pid", ec);
    fs::remove(folder_, ec);
    fs::remove(folder_.parent_path(), ec);
    return {};
  }

  std::optional<std::uint32_t> served_account() override {
    auto text = read_text(account_file());
    if (!text) return std::nullopt;
    auto uid = text::parse_i64(*text);
    if (!uid || *uid <= 0 || *uid > 0xFFFFFFFE) return std::nullopt;
    return static_cast<std::uint32_t>(*uid);
  }

  std::expected<ServiceState, std::string> query() override {
    auto exe = registered_exe();
    if (!exe) return ServiceState::NotInstalled;
    if (running_pid(*exe)) return ServiceState::Running;
    std::error_code ec;
    if (fs::exists(folder_ / "start-pending", ec)) return ServiceState::StartPending;
    return ServiceState::Stopped;
  }

  std::expected<void, std::string> run_dispatcher(ServiceBody& body) override {
    const char* folder_var = std::getenv(kFolderVariable);
    const fs::path folder = folder_var && *folder_var ? fs::path(folder_var) : folder_;
    // The marker proves that the stand-in started this process; it is used once.
    if (::unlink((folder / "start-pending").c_str()) != 0) {
      return std::unexpected("service dispatcher: the program was not started by the service manager (" +
                             last_errno_text() + ")");
    }
    ::unsetenv(kFolderVariable);
    folder_ = folder;
    const fs::path pid_file = folder / "pid";
    if (auto w = write_text(pid_file, std::to_string(::getpid())); !w) return std::unexpected("service dispatcher: " + w.error());

    g_body = &body;
    struct sigaction sa{};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    struct sigaction old_term{}, old_int{};
    ::sigaction(SIGTERM, &sa, &old_term);
    ::sigaction(SIGINT, &sa, &old_int);
    body.run();
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    g_body = nullptr;

    if (read_text(pid_file) == std::to_string(::getpid())) ::unlink(pid_file.c_str());
    return {};
  }

 private:
  fs::path registration() const { return folder_ / "executable"; }
  fs::path account_file() const { return folder_ / "account"; }

  std::optional<std::string> registered_exe() const { return read_text(registration()); }

  // The recorded service process, when it still runs the registered program.
  std::optional<pid_t> running_pid(const std::string& exe) const {
    auto text = read_text(folder_ / "pid");
    if (!text) return std::nullopt;
    auto pid = text::parse_i64(*text);
    if (!pid || *pid <= 0 || *pid > INT32_MAX) return std::nullopt;
    if (exe_of(static_cast<pid_t>(*pid)) != exe) return std::nullopt;
    return static_cast<pid_t>(*pid);
  }

  // Runs "<exe> --service" in a session of its own, detached from the caller.
  std::expected<void, std::string> spawn_detached(const std::string& exe) {
    const std::string prefix = std::string(kFolderVariable) + "=";
    std::vector<std::string> env;
    for (auto& e : linux_os::current_environment()) {
      if (!e.starts_with(prefix)) env.push_back(std::move(e));
    }
    env.push_back(prefix + folder_.string());
    if (auto r = linux_os::spawn_detached({exe, "--service"}, env); !r) {
      return std::unexpected("start service: " + r.error());
    }
    return {};
  }

  fs::path folder_;
};

}  // namespace

std::unique_ptr<ServiceManager> make_service_manager(ServiceOptions options) {
  return std::make_unique<StandInServiceManager>(std::move(options));
}

}  // namespace pelvorn::platform
