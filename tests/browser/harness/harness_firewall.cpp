/*
 * Takes a copy of the system's firewall services and replaces the parts that would reach the
 * machine with ones confined to the given folder. The enforcement side gets a pipe client and a
 * sync engine over a rule file, and the launch side gets the same pipe address, a service manager
 * without a service and a log file. The helper watch is made last, from the finished enforcement
 * and launch parts.
 */
#include "harness/harness_firewall.hpp"

#include "firewall/system_environment.hpp"
#include "ipc/helper_log.hpp"
#include "platform/linux/firewall_standin.hpp"

namespace pelvorn::harness {

namespace {

// A service manager with no service: the harness owns no helper to run, and
// the machine's (a root helper serving the system's pipe) is not its to
// start or stop, whoever runs the harness.
class NoServices final : public platform::ServiceManager {
 public:
  std::expected<void, std::string> create(const std::filesystem::path&) override { return refused(); }
  std::expected<void, std::string> start() override { return refused(); }
  std::expected<void, std::string> stop() override {
    return std::unexpected(std::string("open service: the service does not exist"));
  }
  // Removal succeeds because there is nothing to remove, which agrees with query() reporting
  // NotInstalled.
  std::expected<void, std::string> remove() override { return {}; }
  std::expected<platform::ServiceState, std::string> query() override { return platform::ServiceState::NotInstalled; }
  std::expected<void, std::string> run_dispatcher(platform::ServiceBody&) override { return refused(); }

 private:
  static std::expected<void, std::string> refused() {
    return std::unexpected(std::string("the test harness starts no helper"));
  }
};

}  // namespace

std::shared_ptr<const commands::FirewallServices> harness_firewall_services(const std::filesystem::path& folder) {
  commands::FirewallServices services = *commands::FirewallServices::system();
  const auto table = folder / "firewall-rules.json";
  helper_client::PipeClientOptions pipe;
  pipe.address = (folder / "helper-pipe").string();
  services.enforcement.client = helper_client::PipeClient(pipe);
  // The lambda outlives this function, so it holds the table path by value. Each sync builds its
  // own environment over that path.
  services.enforcement.engine = [table](const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                        bool apply) {
    firewall::SystemSyncEnvironment env(platform::linux_standin::standin_firewall(table));
    env.get().reset_connections = [](std::string_view) { return 0u; };
    return firewall::sync_with_firewall(env.firewall(), env.get(), settings, rules, apply);
  };
  // Uses the same address as the enforcement client, so both sides look for the helper in one
  // place.
  services.launch.client = helper_client::PipeClient(pipe);
  services.launch.services = std::make_shared<NoServices>();
  services.launch.run_elevated = [](const std::filesystem::path&, const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("the test harness starts no helper"));
  };
  services.launch.kill_processes_named = [](std::string_view) {};
  const auto log = folder / ipc::kHelperLogName;
  services.launch.log = [log](std::string_view m) { ipc::append_helper_log(log, m); };
  // The watch looks at the harness's pipe and service folder.
  services.helper_watch = helper_client::watch_helper(services.enforcement, services.launch);
  return std::make_shared<const commands::FirewallServices>(std::move(services));
}

}  // namespace pelvorn::harness
