/*
 * Gives a view of a static one-name list, valid after return.
 */
#include "platform/helper_names.hpp"

namespace pelvorn::platform {

std::span<const std::string_view> helper_executable_names() {
  static constexpr std::string_view kNames[] = {"pelvorn-helper"};
  return kNames;
}

}  // namespace pelvorn::platform
