/*
 * Checks how the helper's command line picks a mode and how the outcome becomes printed lines and
 * an exit code. The HelperMain tests call helper_main in-process with recording modes and a line
 * collector, so nothing is served or installed. The HelperProgram tests start the built program
 * through a shell and compare its output and exit code.
 */
#include "helper/modes.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace pelvorn::helper {
namespace {

struct Outcome {
  int code;
  std::vector<std::string> lines;
  std::string mode;
};

// helper_main with modes that only record which one ran.
Outcome run(std::vector<std::string> args, ModeResult result = {}) {
  Outcome out{0, {}, ""};
  // The inner callable copies name and result because it outlives this call, but holds out by
  // reference, which works since helper_main runs it before run returns.
  auto mode = [&](const char* name) {
    return [&out, name, result] {
      out.mode = name;
      return result;
    };
  };
  const Modes modes{mode("serve"), mode("service"), mode("install"), mode("uninstall")};
  out.code = helper_main(args, modes, [&](std::string_view l) { out.lines.emplace_back(l); });
  return out;
}

TEST(HelperMain, FirstExactFlagChoosesTheMode) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
  };
  // Arguments are tried in order: an unknown one such as --verbose is skipped, and of two known
  // flags the earlier wins.
  const Case cases[] = {
      {{"pelvorn-helper", "--serve"}, "serve"},
      {{"pelvorn-helper", "--service"}, "service"},
      {{"pelvorn-helper", "--install-service"}, "install"},
      {{"pelvorn-helper", "--uninstall-service"}, "uninstall"},
      {{"pelvorn-helper", "--install-service", "--serve"}, "install"},
      {{"pelvorn-helper", "--verbose", "--serve"}, "serve"},
      {{"--serve"}, "serve"},  // the program's own path is an argument like the others
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.lines.empty());
  }
}

TEST(HelperMain, NoFlagPrintsTheUsage) {
  // An empty list and near misses count as no flag: a match needs the exact case and both dashes.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"pelvorn-helper"}, {}, {"pelvorn-helper", "--SERVE"}, {"pelvorn-helper", "-serve"}, {"x", "serve"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.mode, "");
    EXPECT_EQ(r.lines, std::vector<std::string>{std::string(kUsage)});
  }
}

TEST(HelperMain, ModeFailureIsPrintedWithExitCode1) {
  const Outcome r = run({"pelvorn-helper", "--serve"}, std::unexpected(std::string("pelvorn-helper must run as administrator")));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lines, std::vector<std::string>{"Pelvorn helper error: pelvorn-helper must run as administrator"});
}

// The real program: its command line and exit codes.
int run_program(const std::string& args, std::string& output) {
#ifdef _WIN32
  // The build's path as the Windows side sees it (wine maps / to Z:).
  std::string exe = "Z:" + std::string(PELVORN_HELPER_EXE);
  for (auto& c : exe) if (c == '/') c = '\\';
#else
  const std::string exe = PELVORN_HELPER_EXE;
#endif
  // Standard error is merged in, so callers see the text whichever stream it was printed to.
  const std::string command = "\"" + exe + "\" " + args + " 2>&1";
#ifdef _WIN32
  FILE* p = _popen(command.c_str(), "r");
#else
  FILE* p = popen(command.c_str(), "r");
#endif
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) output += buf;
#ifdef _WIN32
  return _pclose(p);
#else
  const int status = pclose(p);
  // pclose gives a wait status, not the exit code, so it has to be decoded. A program ended by a
  // signal yields -1, like a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

TEST(HelperProgram, UsageAndExitCode) {
  std::string out;
  EXPECT_EQ(run_program("--Serve", out), 1);
  // helper_main hands over the usage without a line end; the program adds it.
  EXPECT_EQ(out, std::string(kUsage) + "\n");
}

#ifndef _WIN32
TEST(HelperProgram, ServiceModeOutsideTheServiceManagerFails) {
  std::string out;
  EXPECT_EQ(run_program("--service", out), 1);
  EXPECT_TRUE(out.starts_with("Pelvorn helper error: service dispatcher: ")) << out;
}
#endif

}  // namespace
}  // namespace pelvorn::helper
