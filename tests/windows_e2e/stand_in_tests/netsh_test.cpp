// The stand-in netsh.exe, run the way the program runs netsh, over a rule
// file in a folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/command_runner.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

// What one run of netsh.exe printed to its standard output, and how it ended.
struct NetshRun {
  std::string out;
  unsigned exit_code;
};

class StandInNetsh : public ::testing::Test {
 protected:
  // netsh.exe is a process of its own, so the test's folder can only reach it through the
  // environment, which has to be set before the first run.
  void SetUp() override { env_.set("STAND_IN_DIR", dir_.path().string()); }

  NetshRun netsh(const std::vector<std::string>& args) {
    auto r = pelvorn::platform::system_command_runner().run(std::filesystem::path(STAND_IN_SYSTEM_DIR) / "netsh.exe", args);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    // 999 is a code that no test here expects, so a run that could not be started fails the exit
    // code check as well.
    return r ? NetshRun{r->stdout_bytes, r->exit_code} : NetshRun{"", 999};
  }
  // Opens the file anew for each call, so it shows what the last netsh run left behind. Before
  // anything is written there is no file, and the result is "".
  std::string rule_file() const {
    std::ifstream f(dir_ / "rules.tsv", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  pelvorn::testing::TempDir dir_;
  pelvorn::testing::ScopedEnv env_;
};

// Splits at white space and knows no quotes: a path such as C:\Program Files would become two
// arguments. Commands with such a path must be passed to netsh() as a ready list instead.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Each line runs after the ones before it, on one rule file.
TEST_F(StandInNetsh, AnswersTheProgramsCommandsAsTheRealToolDoes) {
  // One command and what must hold after it. Since the steps share a rule file, the expected
  // contents build on the earlier steps, and inserting or moving one means adjusting those that
  // follow.
  struct Step {
    const char* line;
    unsigned exit_code;
    const char* says;       // a text the output must hold
    const char* rule_file;  // the whole file afterwards
  };
  // Backslashes are doubled twice in the expected files: four in the literal are two in the file,
  // which is the escaped form of one in the path. So C:\x\a.exe is stored as C:\\x\\a.exe. The
  // number 2147483647 is how profile=any is stored.
  const Step steps[] = {
      {"advfirewall firewall show rule name=P-a-out", 1, "No rules match the specified criteria.", ""},
      {"advfirewall firewall delete rule name=P-a-out", 1, "No rules match the specified criteria.", ""},
      {"advfirewall firewall add rule name=P-a-out dir=out action=block program=C:\\x\\a.exe enable=yes profile=any", 0,
       "Ok.", "P-a-out\tout\tblock\tyes\tC:\\\\x\\\\a.exe\t2147483647\t\t\tnetsh\n"},
      {"advfirewall firewall show rule name=P-a-out", 0, "Rule Name:                            P-a-out",
       "P-a-out\tout\tblock\tyes\tC:\\\\x\\\\a.exe\t2147483647\t\t\tnetsh\n"},
      {"advfirewall firewall add rule name=P-all-in dir=in action=block enable=yes profile=any", 0, "Ok.",
       "P-a-out\tout\tblock\tyes\tC:\\\\x\\\\a.exe\t2147483647\t\t\tnetsh\n"
       "P-all-in\tin\tblock\tyes\t\t2147483647\t\t\tnetsh\n"},
      // What the program never says is refused, and changes nothing.
      {"advfirewall firewall add rule name=P-b dir=sideways action=block", 1, "A specified value is not valid.",
       "P-a-out\tout\tblock\tyes\tC:\\\\x\\\\a.exe\t2147483647\t\t\tnetsh\n"
       "P-all-in\tin\tblock\tyes\t\t2147483647\t\t\tnetsh\n"},
      {"advfirewall firewall add rule name=P-b dir=in action=block remoteip=1.2.3.4", 1, "A specified value is not valid.",
       "P-a-out\tout\tblock\tyes\tC:\\\\x\\\\a.exe\t2147483647\t\t\tnetsh\n"
       "P-all-in\tin\tblock\tyes\t\t2147483647\t\t\tnetsh\n"},
      {"advfirewall firewall set rule name=P-a-out new enable=no", 1, "The following command was not found",
       "P-a-out\tout\tblock\tyes\tC:\\\\x\\\\a.exe\t2147483647\t\t\tnetsh\n"
       "P-all-in\tin\tblock\tyes\t\t2147483647\t\t\tnetsh\n"},
      {"advfirewall set allprofiles state off", 1, "The following command was not found",
       "P-a-out\tout\tblock\tyes\tC:\\\\x\\\\a.exe\t2147483647\t\t\tnetsh\n"
       "P-all-in\tin\tblock\tyes\t\t2147483647\t\t\tnetsh\n"},
      {"advfirewall firewall delete rule name=P-a-out", 0, "Deleted 1 rule(s).",
       "P-all-in\tin\tblock\tyes\t\t2147483647\t\t\tnetsh\n"},
      {"advfirewall firewall show rule name=P-a-out", 1, "No rules match the specified criteria.",
       "P-all-in\tin\tblock\tyes\t\t2147483647\t\t\tnetsh\n"},
  };
  for (const Step& s : steps) {
    // All steps fail at the same few lines below, so the trace is what tells which command went
    // wrong.
    SCOPED_TRACE(s.line);
    const NetshRun r = netsh(words(s.line));
    EXPECT_EQ(r.exit_code, s.exit_code);
    EXPECT_NE(r.out.find(s.says), std::string::npos) << r.out;
    // The whole file is compared after every step, so a refused command that still wrote something
    // is caught, as is a change to the wrong rule.
    EXPECT_EQ(rule_file(), s.rule_file);
  }
}

// A program path with a space arrives as one argument and stays whole.
TEST_F(StandInNetsh, KeepsAProgramPathWithSpacesWhole) {
  const NetshRun r = netsh({"advfirewall", "firewall", "add", "rule", "name=P-c-out", "dir=out", "action=allow",
                       "program=C:\\Program Files\\c d\\c.exe", "enable=yes", "profile=any"});
  EXPECT_EQ(r.exit_code, 0u);
  // The space is stored as it is; only the backslashes are escaped.
  EXPECT_EQ(rule_file(), "P-c-out\tout\tallow\tyes\tC:\\\\Program Files\\\\c d\\\\c.exe\t2147483647\t\t\tnetsh\n");
}

}  // namespace
