#pragma once
// Where a fatal start-up message is shown besides standard error.

#include <string_view>

namespace pelvorn::platform {

// Windows: a message box, since the program has no console; left out when
// the environment variable PELVORN_NO_MESSAGE_BOX is set (tests that run the
// program). Linux: nothing, standard error is where the user looks.
void show_fatal_message(std::string_view line);

}  // namespace pelvorn::platform
