#include "commands/dispatch.hpp"

#include <future>
#include <utility>
#include <vector>
#include <map>
#include <mutex>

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
  if (answer && ctx->answer_later) {
    ctx->answer_later(invoke.responder);
  } else if (answer) {
    invoke.responder.resolve(std::move(*answer));
  } else {
    invoke.responder.reject_text(answer.error());
  }
}

class CommandHandler::WindowQueues {
 public:
  // A poll queued that has not begun: its arguments and the invokes that
  // joined it.
  struct QueuedPoll {
    std::string args;
    std::vector<platform::Responder> joined;
  };

  void add(const std::string& label) {
    std::lock_guard lock(mutex_);
    ++waiting_[label];
  }
  void done(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto it = waiting_.find(label); it != waiting_.end() && --it->second == 0) waiting_.erase(it);
  }
  bool waiting(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return waiting_.contains(label);
  }

  // True when the window's previous call of the command is still queued
  // with the same arguments: the invoke then joins it. A call with other
  // arguments wants another answer, and is queued on its own.
  bool join(const platform::Invoke& invoke) {
    std::lock_guard lock(mutex_);
    auto it = polls_.find({invoke.window_label, invoke.command});
    if (it == polls_.end() || it->second->args != invoke.args) return false;
    it->second->joined.push_back(invoke.responder);
    return true;
  }
  std::shared_ptr<QueuedPoll> open_poll(const platform::Invoke& invoke) {
    auto poll = std::make_shared<QueuedPoll>(QueuedPoll{invoke.args, {}});
    std::lock_guard lock(mutex_);
    polls_[{invoke.window_label, invoke.command}] = poll;
    return poll;
  }
  // The poll begins: no invoke joins it any more. Gives those that did.
  std::vector<platform::Responder> begin_poll(const platform::Invoke& invoke, const std::shared_ptr<QueuedPoll>& poll) {
    std::lock_guard lock(mutex_);
    if (auto it = polls_.find({invoke.window_label, invoke.command}); it != polls_.end() && it->second == poll) {
      polls_.erase(it);
    }
    return std::move(poll->joined);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t, std::less<>> waiting_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<QueuedPoll>> polls_;
};

CommandHandler::CommandHandler(std::shared_ptr<TaskRuntime> runtime)
    : runtime_(std::move(runtime)),
      app_(std::make_shared<platform::AppHandle>()),
      machine_(std::make_shared<const MachineServices>(MachineServices::system())),
      queued_(std::make_shared<WindowQueues>()) {}

void CommandHandler::attach(platform::AppHandle app) {
  if (app) {
    app->state().manage(std::string(kCommandQueueState), std::make_shared<CommandQueue>(runtime_));
    // The helper's first reading is under way before a page asks for it.
    if (machine_->firewall && machine_->firewall->helper_watch) machine_->firewall->helper_watch->refresh();
  }
  *app_ = std::move(app);
}

void CommandHandler::use_machine_services(MachineServices machine) {
  machine_ = std::make_shared<const MachineServices>(std::move(machine));
}

namespace {

void pass_on(const platform::Responder& to, bool ok, std::string json) {
  if (ok) {
    to.resolve(std::move(json));
  } else {
    to.reject(std::move(json));
  }
}

bool is_poll(Runs runs) { return runs == Runs::Poll || runs == Runs::AsidePoll; }
bool runs_aside(Runs runs) { return runs == Runs::Aside || runs == Runs::AsidePoll; }

}  // namespace

void CommandHandler::run_in_order(const CommandSpec& entry, platform::Invoke& invoke) {
  if (is_poll(entry.runs) && queued_->join(invoke)) return;
  const bool aside = runs_aside(entry.runs);
  // The window's count of invokes on the command thread drops once the
  // command thread is done with the invoke, or before the page hears the
  // answer if that comes first, so an invoke the page sends on that answer
  // never waits behind this one. What runs aside is not counted: the
  // window's commands do not wait for it.
  auto release = [queues = queued_, label = invoke.window_label, aside,
                  released = std::make_shared<std::atomic<bool>>()] {
    if (!aside && !released->exchange(true)) queues->done(label);
  };
  platform::Invoke queued = invoke;
  queued.responder = platform::Responder([release, page = invoke.responder](bool ok, std::string json) {
    release();
    pass_on(page, ok, std::move(json));
  });
  if (!aside) queued_->add(invoke.window_label);
  auto poll = is_poll(entry.runs) ? queued_->open_poll(invoke) : nullptr;
  auto job = [entry = &entry, queued = std::move(queued), app = *app_, runtime = runtime_.get(), machine = machine_,
              queues = queued_, poll, release]() mutable {
    if (poll) {
      // Every call that joined while this one waited gets its answer.
      auto joined = queues->begin_poll(queued, poll);
      if (!joined.empty()) {
        queued.responder = platform::Responder(
            [first = queued.responder, joined = std::move(joined)](bool ok, std::string json) {
              for (const auto& r : joined) pass_on(r, ok, json);
              pass_on(first, ok, std::move(json));
            });
      }
    }
    if (entry->runs != Runs::Window) {
      run_command(*entry, queued, app, *runtime, *machine);
      release();
      return;
    }
    // A window command behind others of its window: the main thread runs
    // it, and the next of the queue waits until it has.
    auto ran = std::make_shared<std::promise<void>>();
    auto finished = ran->get_future();
    app->post([entry, queued, app, runtime, machine, ran]() mutable {
      run_command(*entry, queued, app, *runtime, *machine);
      ran->set_value();
    });
    finished.wait();
  };
  const bool started = aside ? runtime_->run_beside(invoke.window_label, std::move(job))
                             : runtime_->run_in_order(std::move(job));
  if (!started) {
    if (poll) (void)queued_->begin_poll(invoke, poll);  // none joined: invokes arrive on this thread alone
    release();
    invoke.responder.reject_text("command " + std::string(entry.name) + " could not be started");
  }
}

bool CommandHandler::handle(platform::Invoke& invoke) {
  const CommandSpec* entry = find_command(invoke.command);
  if (!entry) return false;
  if (entry->runs == Runs::Window && !(*app_ && queued_->waiting(invoke.window_label))) {
    run_command(*entry, invoke, *app_, *runtime_, *machine_);
    return true;
  }
  if (entry->runs == Runs::Window || entry->runs == Runs::Ordered || is_poll(entry->runs) || runs_aside(entry->runs)) {
    run_in_order(*entry, invoke);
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
