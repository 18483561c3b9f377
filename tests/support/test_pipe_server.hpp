#pragma once
// Options for the helper's real server loop in a test: a pipe name (Windows)
// or socket path (Linux) and single-instance guard of the test's own, the
// test program's folder as the trusted one, the log in the test folder, no
// elevation test and no console output.

#include "ipc/pipe_server.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::testing {

inline ipc::PipeServerOptions test_pipe_server_options(const TempDir& dir) {
  ipc::PipeServerOptions o;
#ifdef _WIN32
  o.pipe_address = "\\\\.\\pipe\\pelvorn-test-" + dir.path().filename().string();
  o.instance_lock = "Local\\pelvorn-test-" + dir.path().filename().string();
#else
  o.pipe_address = (dir / "run" / "pipe").string();
  o.instance_lock = (dir / "run" / "helper.lock").string();
#endif
  o.own_folder = platform::current_executable_path().value().parent_path();
  o.log_file = dir / "pelvorn-helper.log";
  o.is_elevated = [] { return true; };
  o.print = [](std::string_view) {};
  return o;
}

}  // namespace pelvorn::testing
