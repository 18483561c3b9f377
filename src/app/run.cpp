#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/setup.hpp"
#include "app/tray_and_close.hpp"
#include "commands/dispatch.hpp"
#include "platform/fatal_message.hpp"
#include "platform/thread.hpp"
#include "storage/main_thread_guard.hpp"
#include "storage/storage.hpp"

namespace pelvorn::app {

AppContext build_context_thread() { return build_context(); }

void show_fatal(std::string_view line) {
  print_to_stderr(line);
  platform::show_fatal_message(line);
}

void write_store_before_exit(const platform::AppHandle& app) {
  // The store keeps the monitor's and the sampler's times and counts in
  // memory for up to a minute; the process ends without running anything
  // of the program's own, so they are written now.
  const auto db = app->state().get<storage::Storage>("db");
  if (!db) return;
  // The last thing the main thread does: no window is left to wait.
  storage::allow_store_on_every_thread();
  if (auto r = storage::write_held_before_exit(*db); !r) {
    print_to_stderr("Pelvorn: " + storage::format_storage_error(r.error()));
  }
}

int run(std::vector<std::string> args, RunOptions options) {
  auto print_fatal = options.print_fatal ? options.print_fatal : show_fatal;

  std::optional<AppContext> context;
  std::string context_error;
  auto started = platform::run_on_sized_thread("pelvorn-context", kContextThreadStack, [&] {
    try {
      context = build_context_thread();
    } catch (const std::exception& e) {
      context_error = e.what();
    }
  });
  if (!started) {
    print_fatal("unable to create thread with 8MiB stack: " + started.error());
    return kFatalExitCode;
  }
  if (!context) {
    print_fatal("Pelvorn: the generated application context failed during creation: " + context_error);
    return kFatalExitCode;
  }

  auto services = options.services ? options.services : std::shared_ptr<StartupServices>(make_startup_services());

  platform::ShellConfig config;
  config.product_name = context->product_name;
  config.identifier = context->identifier;
  config.version = context->version_text;
  config.main_window = context->main_window;
  // Started for the tray (every log-on): the window is made hidden, so it
  // never shows, blank and in front, while setup runs; setup then finds it
  // hidden as it leaves it.
  if (started_in_tray(args)) config.main_window.visible = false;
  config.permissions = context->permissions;
  config.assets = context->assets;
  config.default_icon = context->default_icon;
  config.content_security_policy = context->content_security_policy;
  config.url_opener = true;
  config.on_window_event = on_window_event;
  SetupInputs inputs{std::move(args), context->default_icon, services};
  if (options.start_thread) inputs.start_thread = options.start_thread;
  auto commands = std::make_shared<commands::CommandHandler>(std::make_shared<commands::TaskRuntime>());
  config.setup = [inputs = std::move(inputs), commands](const platform::AppHandle& app) {
    commands->attach(app);
    auto set_up = setup_app(app, inputs);
    // Setup ran on the main thread; from here on only the other threads
    // enter the store.
    if (set_up) storage::forbid_store_on_this_thread();
    return set_up;
  };
  config.invoke_handler =
      options.invoke_handler ? options.invoke_handler : commands::CommandHandler::dispatcher(commands);
  config.on_ready = options.on_ready;
  config.before_exit = write_store_before_exit;

  auto result = options.run_shell ? options.run_shell(std::move(config)) : platform::run_shell(std::move(config));
  // The loop has ended: no window is left to wait on the store.
  storage::allow_store_on_every_thread();
  if (result) return result->code;
  if (result.error().kind == platform::ShellFailure::Kind::Setup) {
    print_fatal("Pelvorn: setup failed: " + result.error().text);
  } else {
    print_fatal("error while running Pelvorn: " + result.error().text);
  }
  return kFatalExitCode;
}

void main_entry(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const int code = run(std::move(args));
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace pelvorn::app
