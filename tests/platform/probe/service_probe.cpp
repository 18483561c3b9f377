// A minimal service for the service manager tests: with "--service" it runs
// under the dispatcher until it is told to stop.

#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/pipe.hpp"
#include "platform/service_manager.hpp"

namespace {

class WaitForStop final : public pelvorn::platform::ServiceBody {
 public:
  void run() override {
    while (!stop_.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void request_stop() noexcept override { stop_.request(); }

 private:
  pelvorn::platform::StopSignal stop_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--service") != 0) return 2;
  WaitForStop body;
  auto r = pelvorn::platform::make_service_manager()->run_dispatcher(body);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
