/*
 * Turns the helper's command line into one operation and its outcome into an exit code.
 * helper_main only chooses a callable from the Modes it is given and runs it, while program_modes
 * fills those callables with the real pipe server and service manager. Both serving modes pass the
 * same engine to run_pipe_server and differ in where the stop signal lives and whose account is
 * served.
 */
#include "helper/modes.hpp"

#include "platform/paths.hpp"

namespace pelvorn::helper {

int helper_main(std::span<const std::string> args, const Modes& modes,
                const std::function<void(std::string_view)>& print_error) {
  // Points into `modes` rather than copying a callable; still null after the loop when no argument
  // matched.
  const std::function<ModeResult()>* mode = nullptr;
  for (const auto& arg : args) {
    if (arg == "--serve") mode = &modes.serve;
    else if (arg == "--service") mode = &modes.service;
    else if (arg == "--install-service") mode = &modes.install_service;
    else if (arg == "--uninstall-service") mode = &modes.uninstall_service;
    if (mode) break;
  }
  if (!mode) {
    print_error(kUsage);
    return 1;
  }
  // The chosen callable must be set: calling an empty std::function throws instead of returning an
  // error.
  if (auto result = (*mode)(); !result) {
    print_error("Pelvorn helper error: " + result.error());
    return 1;
  }
  return 0;
}

ModeResult install_self_as_service(platform::ServiceManager& manager) {
  auto self = platform::current_executable_path();
  if (!self) return std::unexpected(self.error());
  return manager.create(*self);
}

namespace {

// The service: the pipe server until a stop control or a Shutdown request.
class HelperService final : public platform::ServiceBody {
 public:
  // Keeps a reference to the manager, which must therefore outlive this object.
  HelperService(ipc::SyncEngine engine, platform::ServiceManager& manager)
      : engine_(std::move(engine)), manager_(manager) {}

  // The interface returns nothing, so a server failure can only be printed here.
  void run() override {
    ipc::PipeServerOptions options;
    options.console = false;
    options.served_account = manager_.served_account();
    if (auto r = ipc::run_pipe_server(options, stop_, engine_); !r) {
      ipc::print_error_line("Pelvorn helper pipe server stopped: " + r.error());
    }
  }
  void request_stop() noexcept override { stop_.request(); }

 private:
  ipc::SyncEngine engine_;
  platform::ServiceManager& manager_;
  // Fresh, so cleared before the manager can deliver a stop control.
  platform::StopSignal stop_;
};

}  // namespace

Modes program_modes(ipc::SyncEngine engine) {
  Modes m;
  // Each callable holds its own copy of the engine, so the returned Modes does not depend on this
  // call's parameter.
  m.serve = [engine] {
    platform::StopSignal stop;
    ipc::PipeServerOptions options;
    // Started through pkexec or sudo: that user may talk to the helper.
    options.served_account = platform::invoking_user_id();
    return ipc::run_pipe_server(options, stop, engine);
  };
  m.service = [engine] {
    auto manager = platform::make_service_manager();
    // Declared after the manager, so it is destroyed before the manager it refers to.
    HelperService body(engine, *manager);
    return manager->run_dispatcher(body);
  };
  m.install_service = [] { return install_self_as_service(*platform::make_service_manager()); };
  m.uninstall_service = [] { return platform::make_service_manager()->remove(); };
  return m;
}

}  // namespace pelvorn::helper
