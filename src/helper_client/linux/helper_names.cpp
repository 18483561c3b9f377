/*
 * Names the helper executable on Linux; the static array outlives the returned span.
 */
#include "helper_client/helper_launch.hpp"

namespace pelvorn::helper_client {

std::span<const std::string_view> helper_executable_names() {
  static constexpr std::string_view kNames[] = {"pelvorn-helper"};
  return kNames;
}

}  // namespace pelvorn::helper_client
