/*
 * Copies the first argc entries of argv, in order, into strings of their own.
 */
#include "platform/program_arguments.hpp"

namespace pelvorn::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace pelvorn::platform
