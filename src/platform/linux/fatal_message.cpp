/*
 * Does nothing on Linux: the message passed in is dropped.
 */
#include "platform/fatal_message.hpp"

namespace pelvorn::platform {

void show_fatal_message(std::string_view) {}

}  // namespace pelvorn::platform
