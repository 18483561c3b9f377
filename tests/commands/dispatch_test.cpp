/*
 * Checks the table of commands, then runs commands by name with JSON arguments through the
 * handler. The table tests need no handler: they compare names, order and the kind of thread each
 * entry asks for with lists written out here. The other tests use the shared command fixture,
 * where a call returns a success flag and the JSON text. One of them registers a store; the others
 * run without it, which is how the rejection for missing state is reached. The update gate
 * outlives a single call, so the test that opens it also closes it.
 */
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "command_fixture.hpp"

namespace pelvorn::commands {
namespace {

// Position matters as well as spelling, because the table is compared with this list index by
// index. A new command has to be added at the same place in both.
constexpr std::string_view kAllCommands[] = {
    "greet", "get_app_version", "get_core_status", "list_connections", "refresh_connections",
    "search_connection_history", "export_connection_history", "list_applications", "get_traffic_summary",
    "list_traffic_samples", "get_system_metrics", "get_network_addresses", "get_geo_summary", "list_dns_activity",
    "list_dns_by_process", "explain_connection_threat", "list_threat_assessments", "get_threat_summary",
    "get_file_signature", "peek_file_signatures", "list_security_alerts", "mark_security_alert_read",
    "mark_all_security_alerts_read", "get_security_alert_unread_count", "get_firewall_status",
    "get_firewall_settings", "set_firewall_settings", "list_firewall_rules", "get_app_firewall_rule",
    "set_app_firewall_rule", "delete_app_firewall_rule", "list_firewall_audit", "list_pending_firewall_asks",
    "respond_firewall_ask", "sync_firewall_to_windows", "ensure_firewall_helper", "install_firewall_service",
    "uninstall_firewall_service", "exit_lockdown", "get_retention_settings", "set_retention_settings",
    "run_retention_cleanup", "get_notifications_enabled", "set_notifications_enabled", "sync_notification_overlay",
    "open_notification_detail", "get_autostart_enabled", "set_autostart_enabled", "list_desktop_widgets",
    "set_desktop_widget_enabled", "save_desktop_widget_position", "set_update_gate_active", "check_for_update",
    "start_app_update"};

// The size is asserted first, since the loop indexes this list by the table's length and would run
// past its end if the table were longer.
TEST(CommandTable, HoldsEveryCommandOnceInItsOrder) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), std::size(kAllCommands));
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name, kAllCommands[i]);
  // Compares addresses, not names: the lookup must return the entry inside the table itself, not a
  // copy. Index 3 is the fourth name of the list above.
  EXPECT_EQ(find_command("list_connections"), &table[3]);
  // Lookup is exact. A change of case, a trailing space or an empty name finds nothing, and so
  // does a plugin-style name.
  for (const char* near_miss : {"List_connections", "list_connections ", "", "LIST_CONNECTIONS", "plugin:x|y"}) {
    EXPECT_EQ(find_command(near_miss), nullptr) << near_miss;
  }
}

// The six asynchronous commands, and the two that wait on the service
// manager and the helper's pipe, which must not hold the command thread.
TEST(CommandTable, AsynchronousCommandsAreTheSixOfTheTableAndTheServiceCommandsAndOnlyWindowWorkRunsOnTheMainThread) {
  // Both task kinds go into one set, so moving a command between them doesn't fail this test,
  // while moving it to or from another kind does.
  std::set<std::string_view> asynchronous;
  std::set<std::string_view> main_thread;
  for (const auto& entry : command_table()) {
    if (entry.runs == Runs::Task || entry.runs == Runs::TaskPool) asynchronous.insert(entry.name);
    if (entry.runs == Runs::Window) main_thread.insert(entry.name);
  }
  // Comparing whole sets catches a name too many as well as one missing, so a new asynchronous
  // command has to be entered here too.
  EXPECT_EQ(asynchronous, (std::set<std::string_view>{"refresh_connections", "get_system_metrics",
                                                      "get_network_addresses", "get_file_signature",
                                                      "check_for_update", "start_app_update",
                                                      "install_firewall_service", "uninstall_firewall_service"}));
  EXPECT_EQ(main_thread, (std::set<std::string_view>{"sync_notification_overlay", "open_notification_detail"}));
}

using Dispatch = CommandTest;

// An unknown name is not an error answer: the handler reports that it did not take the call, and
// the fixture shows this as the text "not handled".
TEST_F(Dispatch, UnknownNamesAreLeftToTheShell) {
  EXPECT_EQ(call("List_connections").json, "not handled");
  EXPECT_FALSE(handled_);
}

// These commands answer without a registered store. An empty name is accepted by greet, but a
// missing one is rejected.
TEST_F(Dispatch, InlineCommands) {
  // greet names the system the program runs on.
#ifdef _WIN32
  const std::string online = "\"Pelvorn core online on windows. Hello, ";
#else
  // Holds the opening quote of the JSON string but not the closing one; each expectation below
  // adds the name and the end.
  const std::string online = "\"Pelvorn core online on linux. Hello, ";
#endif
  EXPECT_EQ(call("get_app_version").json, "\"0.1.2\"");
  EXPECT_EQ(call("greet", R"({"name":""})").json, online + "!\"");
  // Quotes in the name have to come back escaped, or the answer would stop being one JSON string.
  EXPECT_EQ(call("greet", R"({"name":"Ann \"A\""})").json, online + "Ann \\\"A\\\"!\"");
  EXPECT_FALSE(call("greet").ok);
  // The answer is null either way, so the effect is read from the gate itself. Ending on false
  // keeps the flag from leaking into tests that run later in the same process.
  EXPECT_EQ(call("set_update_gate_active", R"({"active":true})").json, "null");
  EXPECT_TRUE(update_gate().load());
  EXPECT_EQ(call("set_update_gate_active", R"({"active":false})").json, "null");
  EXPECT_FALSE(update_gate().load());
}

// No store is registered, so the call is rejected with a text that names both the missing state
// and the command.
TEST_F(Dispatch, MissingStateIsRejectedBeforeAnythingRuns) {
  const auto r = call("list_connections");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"state `db` is not available to command list_connections\"");
}

// A command that runs as a task still reports its failures through the ordinary answer: one for
// the missing store, the other for an argument that was left out.
TEST_F(Dispatch, AsynchronousCommandsAnswerExactlyOnceFromTheirTask) {
  const auto r = call("get_file_signature", R"({"path":"a.exe"})");
  EXPECT_TRUE(handled_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"state `db` is not available to command get_file_signature\"");
  const auto bad = call("start_app_update", "{}");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("`downloadUrl`"), std::string::npos) << bad.json;
}

TEST_F(Dispatch, NamesAndPathsWithControlBidiOrInvisibleCharactersAreRefusedBeforeAnyBodyRuns) {
  register_store();
  // Covers names and paths across several commands, with C0 and C1 controls, delete, a line
  // separator, a right-to-left override, a zero-width space and a byte order mark. In the list of
  // paths, one bad element refuses the whole call although the first path is fine.
  const std::pair<const char*, const char*> cases[] = {
      {"set_app_firewall_rule",
       R"({"processName":"evil\n[0] FORGED \u001b[31mred\u001b[0m","inbound":"block","outbound":"block"})"},
      {"set_app_firewall_rule",
       R"({"processName":"tool","executablePath":"/usr/bin/a\tb","inbound":"block","outbound":"block"})"},
      {"get_app_firewall_rule", R"({"processName":"\u001b"})"},
      {"delete_app_firewall_rule", R"({"processName":"a\rb"})"},
      {"delete_app_firewall_rule", R"({"processName":"a","executablePath":"C:\\x\u001f.exe"})"},
      {"get_file_signature", R"({"path":"a\u0007.exe"})"},
      {"peek_file_signatures", R"({"paths":["/bin/ok","/bin/b\u001f"]})"},
      {"list_dns_activity", R"({"processName":"x\ny"})"},
      {"open_notification_detail", R"({"processName":"\u001b]0;title\u0007"})"},
      {"set_app_firewall_rule", R"({"processName":"good\u202egpj.exe","inbound":"block","outbound":"block"})"},
      {"set_app_firewall_rule",
       R"({"processName":"tool","executablePath":"C:\\sv\u200bchost.exe","inbound":"block","outbound":"block"})"},
      {"get_app_firewall_rule", R"({"processName":"\ufeffapp.exe"})"},
      {"get_file_signature", R"({"path":"/bin/a\u007f"})"},
      {"list_dns_activity", R"({"processName":"a\u2028b"})"},
      {"open_notification_detail", R"({"processName":"a\u009b31m"})"},
  };
  for (const auto& [name, args] : cases) {
    const auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args;
    EXPECT_NE(r.json.find("holds a control, bidi or invisible character"), std::string::npos) << name << ": " << r.json;
  }
  // Together with the next line this shows that the refused calls left nothing behind: no rule was
  // stored and no event was sent.
  EXPECT_EQ(call("list_firewall_rules").json, "[]");
  EXPECT_TRUE(app_->emitted().empty());
  // Other texts, and names with other characters, are taken as they are.
  EXPECT_TRUE(call("search_connection_history", R"({"query":"a\tb"})").ok);
  // An accented letter, a Hebrew letter and repeated spaces are accepted. Right-to-left text is
  // allowed as such; what is refused is the invisible character that changes direction.
  EXPECT_TRUE(call("get_app_firewall_rule", R"({"processName":"caf\u00e9  \u05ea x86","executablePath":"C:\\x64\\a.exe"})").ok);
}

}  // namespace
}  // namespace pelvorn::commands
