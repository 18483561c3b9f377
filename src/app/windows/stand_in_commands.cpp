#include "app/run.hpp"

namespace pelvorn::app {

// No page runs in the Windows build yet (it has no webview shell).
platform::CommandDispatcher stand_in_invoke_handler() {
  return [](platform::Invoke&) { return false; };
}

}  // namespace pelvorn::app
