#include "commands/dispatch.hpp"

#include "core/json_writer.hpp"
#include "traffic/traffic_sampler.hpp"

namespace pelvorn::commands {

std::string json_text(std::string_view s) {
  std::string out;
  json::append_escaped(out, s);
  return out;
}

std::atomic<bool>& update_gate() {
  static std::atomic<bool> gate{false};
  return gate;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& entry : command_table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

namespace {

std::string missing_state_text(std::string_view state, std::string_view command) {
  return "state `" + std::string(state) + "` is not available to command " + std::string(command);
}

// Fills the context with the state the command takes; an error names the
// first state that is not registered.
std::expected<CommandContext, std::string> take_state(const CommandSpec& entry, const platform::AppHandle& app,
                                                      TaskRuntime& runtime, const MachineServices& machine) {
  CommandContext ctx;
  ctx.runtime = &runtime;
  ctx.machine = &machine;
  if (entry.needs & kApp) {
    if (!app) return std::unexpected(missing_state_text("app", entry.name));
    ctx.app = app;
  }
  if (entry.needs & kDb) {
    ctx.db = app ? app->state().get<storage::Storage>(kDbState) : nullptr;
    if (!ctx.db) return std::unexpected(missing_state_text(kDbState, entry.name));
  }
  if (entry.needs & kSampler) {
    ctx.sampler = app ? app->state().get<traffic::TrafficSampler>(kSamplerState) : nullptr;
    if (!ctx.sampler) return std::unexpected(missing_state_text(kSamplerState, entry.name));
  }
  return ctx;
}

}  // namespace

void run_command(const CommandSpec& entry, platform::Invoke& invoke, const platform::AppHandle& app,
                 TaskRuntime& runtime, const MachineServices& machine) {
  auto ctx = take_state(entry, app, runtime, machine);
  if (!ctx) {
    invoke.responder.reject_text(ctx.error());
    return;
  }
  auto args = decode_args(entry.name, entry.args, invoke.args);
  if (!args) {
    invoke.responder.reject_text(args.error());
    return;
  }
  Answer answer;
  if (entry.runs == Runs::TaskPool) {
    auto pooled = runtime.run_blocking<Answer>([&] { return entry.body(*ctx, *args); });
    answer = pooled ? std::move(*pooled) : Answer(std::unexpect, pooled.error());
  } else {
    // A body that throws rejects its invoke; it never ends the program.
    try {
      answer = entry.body(*ctx, *args);
    } catch (...) {
      answer = Answer(std::unexpect, failure_text("command " + std::string(entry.name) + " failed",
                                                  std::current_exception()));
    }
  }
  if (answer) {
    invoke.responder.resolve(std::move(*answer));
  } else {
    invoke.responder.reject_text(answer.error());
  }
}

CommandHandler::CommandHandler(std::shared_ptr<TaskRuntime> runtime)
    : runtime_(std::move(runtime)),
      app_(std::make_shared<platform::AppHandle>()),
      machine_(std::make_shared<const MachineServices>(MachineServices::system())) {}

void CommandHandler::attach(platform::AppHandle app) { *app_ = std::move(app); }

void CommandHandler::use_machine_services(MachineServices machine) {
  machine_ = std::make_shared<const MachineServices>(std::move(machine));
}

bool CommandHandler::handle(platform::Invoke& invoke) {
  const CommandSpec* entry = find_command(invoke.command);
  if (!entry) return false;
  if (entry->runs == Runs::Main) {
    run_command(*entry, invoke, *app_, *runtime_, *machine_);
    return true;
  }
  // The task takes its own references of the invoke and the application;
  // the run time outlives its tasks (its destructor waits for them), and a
  // task must not hold it, or the last reference could go on a task thread.
  const bool started =
      runtime_->spawn([entry, invoke, app = *app_, runtime = runtime_.get(), machine = machine_]() mutable {
        run_command(*entry, invoke, app, *runtime, *machine);
      });
  if (!started) invoke.responder.reject_text("command " + std::string(entry->name) + " could not be started");
  return true;
}

platform::CommandDispatcher CommandHandler::dispatcher(std::shared_ptr<CommandHandler> handler) {
  return [handler = std::move(handler)](platform::Invoke& invoke) { return handler->handle(invoke); };
}

}  // namespace pelvorn::commands
