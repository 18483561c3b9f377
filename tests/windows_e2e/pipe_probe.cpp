// Drives a running `pelvorn-helper.exe --serve` through the program's own
// pipe client, for the scenarios: under wine every process counts as
// elevated, so the program itself never takes the pipe there.
//
//   pipe_probe sync    stdin: the settings' JSON on one line, the rules' JSON array on the next;
//                      prints the helper's sync result as JSON, or {"error": ...}
//   pipe_probe stop    asks the helper to end
// It must sit beside the helper, which serves no client from elsewhere.

#include <iostream>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_writer.hpp"
#include "helper_client/pipe_client.hpp"
#include "records/firewall.hpp"

using namespace pelvorn;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const helper_client::PipeClient client;
  if (!client.wait_for(std::chrono::seconds(30))) {
    std::cout << R"({"error":"the helper does not answer"})" << std::endl;
    return 1;
  }
  if (mode == "stop") {
    client.stop_existing();
    return 0;
  }
  if (mode != "sync") return 2;
  std::string settings_line, rules_line;
  std::getline(std::cin, settings_line);
  std::getline(std::cin, rules_line);
  auto settings = json::read<FirewallSettings>(settings_line);
  auto rules = json::read<std::vector<AppFirewallRule>>(rules_line);
  if (!settings || !rules) {
    std::cerr << "pipe_probe: unreadable input\n";
    return 2;
  }
  auto result = client.sync(*settings, *rules);
  if (!result) {
    json::Writer w(json::Style::Compact);
    w.begin_object();
    w.key("error");
    w.value(result.error());
    w.end_object();
    std::cout << w.take() << std::endl;
    return 1;
  }
  std::cout << to_json(*result) << std::endl;
  return 0;
}
