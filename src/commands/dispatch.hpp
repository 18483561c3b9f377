#pragma once
// The single entry of every invoke from the pages: the table of the
// program's commands, each with its arguments, the shared state it takes and
// where it runs, and the handler that matches a name, decodes the arguments,
// runs the body and answers exactly once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "commands/machine_services.hpp"
#include "commands/task_runtime.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"

namespace pelvorn::traffic {
class TrafficSampler;
}

namespace pelvorn::commands {

// Names of the shared state registered by setup.
inline constexpr std::string_view kDbState = "db";
inline constexpr std::string_view kSamplerState = "sampler";
// The command thread as shared state (`CommandQueue`), registered when the
// handler is attached, so that the tray runs its firewall work there too.
inline constexpr std::string_view kCommandQueueState = "command-queue";

// Hands work to the command thread without keeping the run time alive (the
// application holds this, and the run time's tasks hold the application).
class CommandQueue {
 public:
  explicit CommandQueue(std::weak_ptr<TaskRuntime> runtime) : runtime_(std::move(runtime)) {}
  // False when the work cannot run there (it is then dropped).
  bool run_in_order(std::function<void()> job) const {
    auto runtime = runtime_.lock();
    return runtime && runtime->run_in_order(std::move(job));
  }

 private:
  std::weak_ptr<TaskRuntime> runtime_;
};

// Which shared state a command takes.
enum Needs : unsigned { kNoState = 0, kDb = 1, kSampler = 2, kApp = 4 };

// The main thread never waits on the store, the helper or the network: only
// the commands that work on windows run there. The command thread never
// waits on the helper, the service manager or a child process, nor on a
// read that takes seconds (those run aside, per window): a command
// that ends in a firewall sync answers once the sync has run elsewhere
// (`CommandContext::answer_later`), and what waits on them otherwise is a
// task.
enum class Runs {
  Window,    // on the main thread, inside the handler
  Ordered,   // on the command thread, in the order the invokes arrive
  // As Ordered, for a read the pages poll: a call that finds the previous
  // call of the same command from the same window still queued (not yet
  // begun), with the same arguments, is not queued again. It joins that
  // call, which answers both.
  Poll,
  // For a read that may take seconds (a history search or export over a
  // large store): as Ordered, but on the calling window's own lane beside
  // the command thread, so that no other window waits behind it. Such a
  // read depends on nothing its window's other commands write, so it keeps
  // its order only with the window's other reads of this kind.
  Aside,
  // As Aside, joined as Poll.
  AsidePoll,
  Task,      // as an asynchronous task
  TaskPool,  // as a task that hands its work to the blocking pool
};

// What a body gets: only the state its row names is filled in.
struct CommandContext {
  platform::AppHandle app;
  storage::StorageHandle db;
  std::shared_ptr<traffic::TrafficSampler> sampler;
  TaskRuntime* runtime = nullptr;
  // Always set; commands that read the machine use it, not the globals.
  const MachineServices* machine = nullptr;
  // Set by a body whose answer comes later, from another thread (after a
  // firewall sync): once the body has returned a value, this is handed the
  // invoke's responder instead of that value, and answers it exactly once.
  std::function<void(platform::Responder)> answer_later;
};

// A JSON answer, or the error text the invoke is rejected with.
using Answer = std::expected<std::string, std::string>;
using Body = Answer (*)(CommandContext& ctx, const Args& args);

// A row's body. It has no default and refuses a null pointer, so a table row
// without a body does not compile (a constexpr check comparing function
// addresses with null is not a constant expression once null checks are
// instrumented).
class BodyFn {
 public:
  constexpr BodyFn(Body fn) : fn_(fn) {}
  BodyFn(std::nullptr_t) = delete;
  Answer operator()(CommandContext& ctx, const Args& args) const { return fn_(ctx, args); }

 private:
  Body fn_;
};

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  unsigned needs = kNoState;
  Runs runs = Runs::Ordered;
  BodyFn body;
};

// Every command, in table order.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive match.
const CommandSpec* find_command(std::string_view name);

// While set, closing the main window exits the program instead of hiding it.
std::atomic<bool>& update_gate();

// The program's invoke handler. It needs the application handle, which the
// shell creates: setup attaches it before the first invoke arrives.
class CommandHandler {
 public:
  explicit CommandHandler(std::shared_ptr<TaskRuntime> runtime);
  void attach(platform::AppHandle app);
  // Puts other services of the machine in place of the system's (tests do,
  // before the first invoke).
  void use_machine_services(MachineServices machine);
  // False for a name that is no command; the shell then rejects the invoke.
  // Called on the main thread. A window's invokes run in the order they
  // arrive: a window command of a window whose earlier invokes still wait on
  // the command thread goes there behind them, and is posted to the main
  // thread from there when its turn comes (reads run aside are not waited
  // for).
  bool handle(platform::Invoke& invoke);
  // The handler in the shell's form; it keeps the handler alive.
  static platform::CommandDispatcher dispatcher(std::shared_ptr<CommandHandler> handler);

 private:
  // Invokes of each window queued or running on the command thread.
  class WindowQueues;

  // Queues the invoke on the command thread (Window, Ordered, Poll) or on
  // its window's lane (Aside, AsidePoll).
  void run_in_order(const CommandSpec& entry, platform::Invoke& invoke);

  std::shared_ptr<TaskRuntime> runtime_;
  std::shared_ptr<platform::AppHandle> app_;
  std::shared_ptr<const MachineServices> machine_;
  std::shared_ptr<WindowQueues> queued_;
};

// Takes the state, decodes, runs the body on the calling thread and
// answers; what a task does after it was handed the invoke.
void run_command(const CommandSpec& entry, platform::Invoke& invoke, const platform::AppHandle& app,
                 TaskRuntime& runtime, const MachineServices& machine);

// A text as one JSON string.
std::string json_text(std::string_view s);

}  // namespace pelvorn::commands
