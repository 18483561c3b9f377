#pragma once
// One invoke through the command handler that returns with its answer: the
// synchronous commands run on the command thread, so handing the invoke
// over only queues it, and a benchmark that timed that would time the queue
// (and leave the work to pile up behind it).

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "commands/dispatch.hpp"

namespace pelvorn::bench {

// The size of the answer's JSON; a refused invoke ends the benchmark.
inline std::size_t answered_invoke(commands::CommandHandler& handler, const std::string& name,
                                   const std::string& args) {
  auto answered = std::make_shared<std::promise<std::size_t>>();
  auto bytes = answered->get_future();
  platform::Invoke invoke{name, args, "main", platform::Responder([answered, name](bool ok, std::string json) {
                            if (!ok) {
                              std::fprintf(stderr, "%s failed: %s\n", name.c_str(), json.c_str());
                              std::abort();
                            }
                            answered->set_value(json.size());
                          })};
  handler.handle(invoke);
  return bytes.get();
}

}  // namespace pelvorn::bench
