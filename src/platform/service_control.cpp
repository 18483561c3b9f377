/*
 * Names service states as text and answers the control codes sent to the service process, passing
 * a stop on to the ServiceBody.
 */
#include "platform/service_manager.hpp"

namespace pelvorn::platform {

const char* service_state_text(ServiceState state) {
  switch (state) {
    case ServiceState::NotInstalled: return "not_installed";
    case ServiceState::Stopped: return "stopped";
    case ServiceState::StartPending: return "start_pending";
    case ServiceState::StopPending: return "stop_pending";
    case ServiceState::Running: return "running";
    case ServiceState::Other: break;
  }
  // Reached for Other and for a value outside the enumeration, so the result is never null.
  return "other";
}

std::uint32_t handle_service_control(std::uint32_t control, ServiceBody& body) noexcept {
  constexpr std::uint32_t kStop = 1, kInterrogate = 4, kShutdown = 5;
  constexpr std::uint32_t kNoError = 0, kCallNotImplemented = 120;
  switch (control) {
    case kStop:
    case kShutdown:
      // Only asks; run() may still be working when 0 is returned.
      body.request_stop();
      return kNoError;
    case kInterrogate:
      return kNoError;
    default:
      return kCallNotImplemented;
  }
}

}  // namespace pelvorn::platform
