#pragma once
// The command line a program was started with.

#include <string>
#include <vector>

namespace pelvorn::platform {

// The arguments as UTF-8 texts, the program's name first: from the UTF-16
// command line on Windows (argc and argv are not read), argv as given on
// Linux.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace pelvorn::platform
