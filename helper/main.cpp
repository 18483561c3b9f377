// pelvorn-helper: the elevated helper that serves the firewall policy on the
// helper pipe, in a console or as a service.

#include <string>
#include <vector>

#include "firewall/system_environment.hpp"
#include "helper/modes.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "core/text.hpp"
#endif

namespace {

// The arguments as UTF-8 texts (from the UTF-16 command line on Windows).
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) {
      std::wstring_view w(wide[i]);
      args.push_back(pelvorn::text::utf16_to_utf8(std::u16string(w.begin(), w.end())));
    }
    LocalFree(wide);
  }
#else
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = arguments(argc, argv);
  // Every sync request rewrites the system firewall from the policy it carries.
  auto engine = [](const pelvorn::FirewallSettings& settings, const std::vector<pelvorn::AppFirewallRule>& rules)
      -> std::expected<pelvorn::FirewallSyncResult, std::string> {
    return pelvorn::firewall::sync_system_firewall(settings, rules, true);
  };
  return pelvorn::helper::helper_main(args, pelvorn::helper::program_modes(engine), pelvorn::ipc::print_error_line);
}
