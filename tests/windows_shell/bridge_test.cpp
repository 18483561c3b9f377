// The web-message bridge, the asset origin, the user-data folder and the
// real program's stop without a WebView2 runtime.

#include <gtest/gtest.h>

#include "fake_web_view.hpp"
#include "platform/paths.hpp"
#include "shell/page_bridge.hpp"
#include "shell/windows/asset_origin.hpp"
#include "shell/windows/bridge.hpp"
#include "shell/windows/win_app.hpp"

namespace pelvorn::shell::win {
namespace {

// One page message and the three results checked for it. An id of 0 stands for a message without a
// usable id, and an empty error means the message parsed well.
struct ParseCase {
  const char* text;
  std::uint64_t id;
  const char* command;
  const char* error;
};

TEST(Bridge, MessagesParseIntoInvokesOrTheirError) {
  // The id is expected even where the rest is refused, as for 5, 6 and 7, because the refusal has
  // to go back under that number. The ids -1 and 0 both come out as 0 without an error, so a bad
  // id alone does not make the message malformed.
  const ParseCase cases[] = {
      {R"({"id":3,"message":{"cmd":"get_status","args":{"a":1}}})", 3, "get_status", ""},
      {R"({"id":4,"message":{"cmd":"x"}})", 4, "x", ""},
      {R"({"id":5,"message":{"cmd":"x","args":[1]}})", 5, "x", "invoke x: the arguments must be a JSON object"},
      {R"({"id":6,"message":{"args":{}}})", 6, "", "invoke: malformed message"},
      {R"({"id":7,"message":"text"})", 7, "", "invoke: malformed message"},
      {R"({"id":-1,"message":{"cmd":"x"}})", 0, "x", ""},
      {R"({"id":0,"message":{"cmd":"x"}})", 0, "x", ""},
      {"not json", 0, "", "invoke: malformed message"},
  };
  for (const auto& c : cases) {
    const PageMessage m = parse_page_message(c.text);
    EXPECT_EQ(m.id, c.id) << c.text;
    EXPECT_EQ(m.command, c.command) << c.text;
    EXPECT_EQ(m.error, c.error) << c.text;
  }
  EXPECT_EQ(parse_page_message(R"({"id":1,"message":{"cmd":"x","args":{"k":"v"}}})").args["k"], "v");
}

TEST(Bridge, ArgumentsNestedTooDeeplyAreRefusedBeforeTheyAreBuilt) {
  // Puts the given number of arrays inside the args object, so nested(2) yields args of
  // {"a":[[]]}, three levels deep counting the object itself.
  const auto nested = [](std::size_t levels) {
    return R"({"id":9,"message":{"cmd":"x","args":{"a":)" + std::string(levels, '[') + std::string(levels, ']') +
           "}}}";
  };
  const PageMessage deep = parse_page_message(nested(100000));
  // The id must survive the refusal of 100000 levels, or the page's call could not be answered.
  EXPECT_EQ(deep.id, 9u);
  EXPECT_EQ(deep.error, "invoke: the arguments are nested too deeply");
  // One less than the limit, because the args object around the arrays takes a level too: the
  // whole is exactly kMaxArgumentDepth deep and must still pass.
  const PageMessage fits = parse_page_message(nested(kMaxArgumentDepth - 1));
  EXPECT_EQ(fits.error, "");
  EXPECT_EQ(fits.command, "x");
}

// Stands in for the shell around handle_page_message. The permission table and the three records
// last across calls to send, so a test can send several messages and then compare what reached
// each route and what was answered.
struct Routed {
  platform::PermissionTable permissions;
  std::vector<std::string> replies;
  std::vector<std::string> shell_commands;
  std::vector<std::string> dispatched;

  void send(std::string_view label, std::string_view source, std::string_view text) {
    // The routes are built anew for each message, but they point at this object's table and their
    // lambdas capture this, so the object must stay in place while a message is handled.
    InvokeRoutes routes;
    routes.permissions = &permissions;
    routes.dispatcher = [this](platform::Invoke& invoke) {
      // Returning false says the command is not known here and leaves the responder untouched; the
      // message with id 4 takes this path and gets the "not found" reply.
      if (invoke.command != "known") return false;
      dispatched.push_back(invoke.window_label + ":" + invoke.args);
      // The answer is JSON text, not a plain string: 42 shows up in the reply as a number without
      // quotes.
      invoke.responder.resolve("42");
      return true;
    };
    routes.shell_command = [this](platform::ShellCommandKey key, const nlohmann::json&,
                                  const platform::Responder& r) {
      // The key arrives already split, so plugin:window|show is recorded as window|show, without
      // its prefix.
      shell_commands.push_back(std::string(key.family) + "|" + std::string(key.command));
      r.resolve("null");
    };
    handle_page_message(routes, std::string(label), source, text, [this](std::string m) { replies.push_back(m); });
  }
};

constexpr std::string_view kPage = "https://pelvorn.localhost/index.html";

TEST(Bridge, InvokesAreRoutedCheckedAndAnsweredOnce) {
  Routed r;
  // Only the main window is granted the command, so the same call succeeds with id 2 and is
  // refused with id 3, which comes from another window.
  r.permissions.allow("plugin:window|show", {"main"});
  r.send("main", kPage, R"({"id":1,"message":{"cmd":"known","args":{"a":1}}})");
  r.send("main", kPage, R"({"id":2,"message":{"cmd":"plugin:window|show"}})");
  r.send("widget-cpu", kPage, R"({"id":3,"message":{"cmd":"plugin:window|show"}})");
  r.send("main", kPage, R"({"id":4,"message":{"cmd":"nobody"}})");
  r.send("main", "https://evil.test/", R"({"id":5,"message":{"cmd":"known"}})");
  // This host merely begins with the app's own host name. It guards against an origin check by
  // text prefix, which would let it through.
  r.send("main", "https://pelvorn.localhost.evil.test/", R"({"id":6,"message":{"cmd":"known"}})");
  r.send("main", kPage, R"({"id":7,"message":{"cmd":"known","args":"x"}})");
  r.send("main", kPage, R"({"message":{"cmd":"known"}})");  // no id: nothing to answer

  // Five messages name the command "known", yet one dispatch is expected: foreign pages, bad
  // arguments and a missing id must be stopped before the dispatcher runs.
  EXPECT_EQ(r.dispatched, std::vector<std::string>{R"(main:{"a":1})"});
  EXPECT_EQ(r.shell_commands, std::vector<std::string>{"window|show"});
  // Seven replies for eight messages, compared as exact text, so the order of the keys matters as
  // well as their values.
  const std::vector<std::string> expected = {
      R"({"kind":"reply","id":1,"ok":true,"value":42})",
      R"({"kind":"reply","id":2,"ok":true,"value":null})",
      R"({"kind":"reply","id":3,"ok":false,"value":"plugin:window|show not allowed on window widget-cpu"})",
      R"({"kind":"reply","id":4,"ok":false,"value":"Command nobody not found"})",
      R"({"kind":"reply","id":5,"ok":false,"value":"invoke refused: the page is not one of the app's own"})",
      R"({"kind":"reply","id":6,"ok":false,"value":"invoke refused: the page is not one of the app's own"})",
      R"({"kind":"reply","id":7,"ok":false,"value":"invoke known: the arguments must be a JSON object"})",
  };
  EXPECT_EQ(r.replies, expected);
}

TEST(Bridge, RepliesAndEventsAreWebMessages) {
  // A value that does not parse as JSON is replaced by a fixed error string, so the message as a
  // whole stays valid JSON.
  EXPECT_EQ(reply_message(9, false, "not json"),
            R"({"kind":"reply","id":9,"ok":false,"value":"the native side gave an answer that is not JSON"})");
  EXPECT_EQ(event_message("tick", R"({"n":1})"), std::optional<std::string>(R"({"event":"tick","kind":"event","payload":{"n":1}})"));
  // An event has no caller waiting for an answer, so a broken payload yields no message at all
  // instead of an error.
  EXPECT_EQ(event_message("tick", "{"), std::nullopt);
}

const unsigned char kIndex[] = "<!doctype html><p>hi";
const unsigned char kScript[] = "console.log(1)";
const unsigned char kPacked[] = {0x0b, 0x02, 0x80};
// The two text arrays end in the literal's zero byte, which the sizes leave out with - 1; the byte
// array has no such end and counts in full. The last entry alone has its flag set, and the origin
// test expects status 500 for it.
const platform::EmbeddedAsset kAssets[] = {
    {"/index.html", kIndex, sizeof(kIndex) - 1, false},
    {"/assets/app-1a2b.js", kScript, sizeof(kScript) - 1, false},
    {"/packed.css", kPacked, sizeof(kPacked), true},
};

// Gives the first header whose name matches exactly, case included. The marker for a missing
// header keeps it apart from one that is present but empty.
std::string header(const OriginResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

TEST(AssetOrigin, ServesTheEmbeddedFilesWithTypesAndPolicy) {
  constexpr std::string_view csp = "default-src 'self'";
  struct Case {
    const char* uri;
    int status;
    const char* type;
    const char* body;
  };
  // The bare root serves the index page, and the query and fragment play no part in the lookup. A
  // path with .. gets a 404 even though the file it would lead to exists.
  const Case cases[] = {
      {"https://pelvorn.localhost/", 200, "text/html; charset=utf-8", "<!doctype html><p>hi"},
      {"https://pelvorn.localhost/index.html?x=1#top", 200, "text/html; charset=utf-8", "<!doctype html><p>hi"},
      {"https://pelvorn.localhost/assets/app-1a2b.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"https://pelvorn.localhost/assets/../index.html", 404, "text/plain; charset=utf-8", nullptr},
      {"https://pelvorn.localhost/missing.png", 404, "text/plain; charset=utf-8", nullptr},
      {"https://pelvorn.localhost/packed.css", 500, "text/plain; charset=utf-8", nullptr},
  };
  for (const auto& c : cases) {
    auto r = answer_origin_request(kAssets, csp, c.uri);
    ASSERT_TRUE(r) << c.uri;
    EXPECT_EQ(r->status, c.status) << c.uri;
    EXPECT_EQ(header(*r, "Content-Type"), c.type) << c.uri;
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.uri;
    }
    if (c.status == 200) {
      EXPECT_EQ(header(*r, "Content-Security-Policy"), csp) << c.uri;
      EXPECT_EQ(header(*r, "X-Content-Type-Options"), "nosniff") << c.uri;
    }
  }
  // Another host or plain http gives an empty result, not a 404: the request is not this origin's
  // to answer.
  EXPECT_FALSE(answer_origin_request(kAssets, csp, "https://example.com/index.html"));
  EXPECT_FALSE(answer_origin_request(kAssets, csp, "http://pelvorn.localhost/index.html"));
  EXPECT_EQ(header(*answer_origin_request(kAssets, "", "https://pelvorn.localhost/"), "Content-Security-Policy"),
            "<none>");
}

TEST(UserData, TheBrowserProfileLivesInTheApplicationDataFolder) {
  testing::FakeWebViewFactory factory;
  // The failing start makes run_windows_shell return with an error, and the fake has noted the
  // folder by then.
  factory.start_error = "no runtime here";
  platform::ShellConfig config;
  config.main_window.label = "main";
  auto result = run_windows_shell(std::move(config), factory);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, platform::ShellFailure::Kind::Shell);
  EXPECT_EQ(result.error().text, "no runtime here");
  auto data = platform::app_data_dir();
  ASSERT_TRUE(data);
  EXPECT_EQ(factory.started_with, *data / "WebView2");
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  EXPECT_NE(factory.started_with.parent_path(), std::filesystem::path(exe).parent_path());
}

// The real program, under wine (no WebView2 runtime): it stops with the
// start-up failure message and the fatal exit status.
TEST(Program, StopsWithTheRuntimeMissingMessage) {
  // TRUE makes both pipe ends inheritable, which the child needs for its output; the read end is
  // taken out again below, as it belongs to this process alone.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  // The pipe is read only after the program has ended, so output beyond the requested 1048576
  // bytes could block the program in its write until the wait runs out.
  ASSERT_TRUE(CreatePipe(&read, &write, &sa, 1 << 20));  // room for all it prints
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  // Must come before CreateProcessW, which is given no environment block and so hands the child a
  // copy of this process's own.
  SetEnvironmentVariableW(L"PELVORN_NO_MESSAGE_BOX", L"1");
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = write;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  // The quotes keep a path with spaces in one piece. The string is not const because
  // CreateProcessW may write into its command line buffer.
  std::wstring command = std::wstring(L"\"") + PELVORN_EXE + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  CloseHandle(write);
  // The program's end, not the pipe's, says it is done: a process it started
  // (wine's desktop process, for its first window) may inherit the pipe's
  // write end and hold it open.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0) << "the program did not stop";
  std::string output;
  char buf[4096];
  DWORD n = 0, ready = 0;
  // Peeking first matters because ReadFile would wait on an empty pipe for as long as anyone holds
  // the write end.
  while (PeekNamedPipe(read, nullptr, 0, nullptr, &ready, nullptr) && ready > 0 &&
         ReadFile(read, buf, sizeof buf, &n, nullptr) && n > 0) {
    output.append(buf, n);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(read);
  SetEnvironmentVariableW(L"PELVORN_NO_MESSAGE_BOX", nullptr);
  EXPECT_NE(output.find("error while running Pelvorn: the Microsoft Edge WebView2 runtime is missing"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("(HRESULT 0x"), std::string::npos) << output;
  EXPECT_EQ(code, 101u);
}

// The program's manifest: Windows reads it before any code runs.
TEST(Program, ItsManifestAsksForPerMonitorDpiAndTodaysControls) {
  // Loaded as data, the program's resources can be read without running its code.
  HMODULE exe = LoadLibraryExW(PELVORN_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr) << GetLastError();
  HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no application manifest";
  const char* text = static_cast<const char*>(LockResource(LoadResource(exe, found)));
  // The resource is not zero-terminated, so its length comes from SizeofResource, and the text is
  // copied before FreeLibrary unmaps it.
  const std::string manifest(text, SizeofResource(exe, found));
  FreeLibrary(exe);
  for (const char* needed : {"PerMonitorV2", "Microsoft.Windows.Common-Controls", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                             "asInvoker"}) {
    EXPECT_NE(manifest.find(needed), std::string::npos) << needed;
  }
}

}  // namespace
}  // namespace pelvorn::shell::win
