/*
 * Reports a fatal stop on standard error only, without a message box.
 */
#include "app/run.hpp"
#include "app/setup.hpp"

namespace pelvorn::app {

void show_fatal(std::string_view line) { print_to_stderr(line); }

}  // namespace pelvorn::app
