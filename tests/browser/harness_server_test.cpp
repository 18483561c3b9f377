/*
 * Drives the harness server over real HTTP on the loopback address. The fixture builds a store, an
 * app whose main loop runs on its own thread, and a server on a free port; requests go in through
 * short-lived clients, and what the app emits comes back through the event hub to the open
 * streams. Tests that expect an event first open a stream, wait until the hub counts it, and then
 * send the request. Teardown ends the loop before the server. The last test checks the framing of
 * events alone, without a server.
 */
#include "harness/harness_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/context.hpp"
#include "commands/dispatch.hpp"
#include "harness/fixtures.hpp"
#include "storage/alerts.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::harness {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;

// The harness as the program runs it: fixture store, the real command
// handler, the program's permission table, the main loop on its own thread.
class Harness : public ::testing::Test {
 protected:
  // Setup is split from start() so that a derived fixture can start the same harness with a
  // dispatcher of its own.
  void SetUp() override { start(commands::CommandHandler::dispatcher(handler_)); }

  void start(platform::CommandDispatcher dispatcher) {
    auto store = storage::open_database(dir_ / "pelvorn.db");
    // A failed ASSERT leaves start() at once, so the members set further down stay empty;
    // TearDown() allows for that.
    ASSERT_TRUE(store);
    store_ = *store;
    ASSERT_TRUE(fill_fixtures(*store_, 1'700'000'000'000));
    app_ = std::make_shared<HeadlessApp>(dir_.path(), ShellIdentity{"Pelvorn", "com.pelvorn.app", "0.1.2"},
                                         [this](std::string_view e, std::string p) { events_->publish(sse_frame(e, p)); });
    ASSERT_TRUE(app_->create_window(app::main_window_definition()));
    // The store is registered and the handler attached before the loop and the server start, so
    // the first invoke already finds both.
    app_->state().manage<storage::Storage>(std::string(commands::kDbState), store_);
    handler_->attach(app_);
    loop_ = std::thread([this] {
      // Written before run() takes its first task, so a test that has had an invoke answered by
      // the loop can read it.
      loop_id_ = std::this_thread::get_id();
      app_->run();
    });
    const app::AppContext ctx = app::build_context();
    server_ = std::make_unique<HarnessServer>(HarnessConfig{
        .token = token_,
        .assets = ctx.assets,
        .content_security_policy = ctx.content_security_policy,
        .permissions = ctx.permissions,
        .invoke_handler = std::move(dispatcher),
        .app = app_,
        .events = events_,
        .store = store_,
    });
    auto port = server_->start();
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
  }

  void TearDown() override {
    // The loop ends first: run() drops the tasks still queued, which answers their invokes, so no
    // request waits on a dead loop while the server stops. The checks cover a start() that broke
    // off early. The join is required, as destroying a joinable thread ends the process.
    if (app_) app_->exit(0);
    if (loop_.joinable()) loop_.join();
    if (server_) server_->stop();
  }

  httplib::Client client() {
    // Each call gets a client of its own, so requests from several threads share no connection.
    // The read timeout of 60 seconds is longer than the 30 seconds the tests wait for an event.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    return c;
  }
  httplib::Headers with_token(std::string label = "main") {
    return {{"X-Pelvorn-Token", token_}, {"X-Pelvorn-Window", std::move(label)}};
  }
  httplib::Result invoke(const std::string& command, const std::string& body, std::string label = "main") {
    // The command goes into the path as it is, so callers write the bar of a plugin command as
    // %7C.
    return client().Post("/invoke/" + command, with_token(std::move(label)), body, "application/json");
  }

  // Reads the event stream until `until` shows up in it (or the server ends it).
  std::future<std::string> stream(const std::string& until) {
    // Runs on its own thread, because the request stays open while the test goes on to trigger the
    // event.
    return std::async(std::launch::async, [this, until] {
      std::string seen;
      client().Get("/events?token=" + token_, [&](const char* data, std::size_t n) {
        seen.append(data, n);
        // Returning false makes the client cancel the request, which closes the stream. The search
        // covers all the text so far, so a marker split over two chunks, such as `"n"` and then
        // `:2`, is still found.
        return seen.find(until) == std::string::npos;
      });
      return seen;
    });
  }

  testing::TempDir dir_;
  const std::string token_ = *random_token();
  storage::StorageHandle store_;
  std::shared_ptr<commands::CommandHandler> handler_ =
      std::make_shared<commands::CommandHandler>(std::make_shared<commands::TaskRuntime>());
  std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
  std::shared_ptr<HeadlessApp> app_;
  std::thread loop_;
  std::thread::id loop_id_;
  std::unique_ptr<HarnessServer> server_;
  int port_ = 0;
};

TEST_F(Harness, EverythingButTheAssetsNeedsTheRunsToken) {
  // Has the length of the real token, so the refusal must come from comparing the contents and not
  // from the length.
  const std::string wrong(token_.size(), '0');
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
  };
  // The invoke and test endpoints are tried with the header, the event stream with the query
  // parameter. A browser's EventSource cannot set headers, so the stream takes its token from the
  // address, and the header alone is refused there.
  const std::vector<Case> cases = {
      {"invoke without a token", "POST", "/invoke/get_app_version", {}},
      {"invoke with a wrong token", "POST", "/invoke/get_app_version", {{"X-Pelvorn-Token", wrong}}},
      {"invoke with a prefix of the token", "POST", "/invoke/get_app_version",
       {{"X-Pelvorn-Token", token_.substr(0, 10)}}},
      {"events without a token", "GET", "/events", {}},
      {"events with a wrong token", "GET", "/events?token=" + wrong, {}},
      {"events with the token as a header only", "GET", "/events", {{"X-Pelvorn-Token", token_}}},
      {"emit without a token", "POST", "/test/emit", {}},
      {"alert with a wrong token", "POST", "/test/alert", {{"X-Pelvorn-Token", wrong}}},
      {"quit without a token", "POST", "/test/quit", {}},
  };
  for (const Case& c : cases) {
    // Every POST carries a body that /test/emit could act on, so the 403 there is owed to the
    // token and not to bad input.
    auto res = c.method == "GET" ? client().Get(c.path, c.headers)
                                 : client().Post(c.path, c.headers, R"({"event":"security-alert"})", "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
    EXPECT_EQ(Json::parse(res->body)["error"], "the harness token is missing or wrong") << c.what;
  }
  // Nothing of the refused requests happened.
  auto unread = storage::count_unread_alerts(*store_);
  ASSERT_TRUE(unread);
  // The refused alert would have raised this count by one.
  EXPECT_EQ(*unread, kFixtureUnreadAlerts);
  EXPECT_EQ(events_->clients(), 0u);
  // Had the refused quit been carried out, the loop would have ended and this invoke could not be
  // answered with a result.
  auto version = invoke("get_app_version", "{}");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200) << "the loop still runs";

  // The page and its files are served without the token.
  auto page = client().Get("/index.html?label=main");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), app::content_security_policy());
}

// An object `levels` deep whose innermost member is the greeting's name.
std::string nested_arguments(std::size_t levels) {
  std::string s;
  // Three levels give two wrappers around the innermost object:
  // `{"deeper":{"deeper":{"name":"deep"}}}`. `levels` must be at least 1, because `levels - 1` is
  // unsigned and would wrap at 0.
  for (std::size_t i = 1; i < levels; ++i) s += R"({"deeper":)";
  s += R"({"name":"deep"})";
  s.append(levels - 1, '}');
  return s;
}

TEST_F(Harness, InvokesAnswerWhatTheNativeBridgeResolvesOrRejects) {
  struct Case {
    const char* what;
    std::string command, body, label;
    int status;
    Json answer;  // the result, or the "error" member of a rejection
  };
  // The last two cases sit on either side of the nesting limit. At 127 levels the arguments reach
  // greet, which looks for `name` at the top and finds only `deeper`, so its own complaint about
  // the missing argument proves that the command ran.
  const std::vector<Case> cases = {
      {"a command's result", "get_app_version", "{}", "main", 200, "0.1.2"},
      {"an empty body is no arguments", "get_app_version", "", "main", 200, "0.1.2"},
      {"arguments reach the command", "greet", R"({"name":"harness"})", "main", 200, nullptr},
      {"a command's rejection", "greet", "{}", "main", 400, nullptr},
      {"an unknown command", "no_such_command", "{}", "main", 400, "Command no_such_command not found"},
      {"arguments that are no object", "greet", "[1]", "main", 400,
       "invoke greet: the arguments must be a JSON object"},
      {"a body that is no JSON", "greet", "{", "main", 400, "invoke greet: the arguments must be a JSON object"},
      {"a window command of the caller's window", "plugin:window%7Cis_maximized", "{}", "main", 200, false},
      {"a shell command outside the permission table", "plugin:fs%7Cread_file", "{}", "main", 400,
       "plugin:fs|read_file not allowed on window main"},
      {"a window command from a window that does not exist", "plugin:window%7Cminimize", "{}", "widget-traffic",
       400, "window not found"},
      // The desktop shells' interpreter answers, over the in-memory windows.
      {"a switch of the window's definition", "plugin:window%7Cis_maximizable", "{}", "main", 200, true},
      {"a position that is no number", "plugin:window%7Cset_position", R"({"x":"1","y":2})", "main", 400,
       "set_position needs numbers x and y"},
      {"the monitor under a point", "plugin:window%7Cmonitor_from_point", R"({"x":5,"y":5})", "main", 200,
       Json::parse(R"({"name":"harness","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},)"
                   R"("workArea":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1040}},"scaleFactor":1.0})")},
      {"a mobile platform's command", "plugin:window%7Cactivity_name", "{}", "main", 400,
       "plugin:window|activity_name is not available in this shell"},
      // Refused before anything parses or writes them again, which would
      // overflow the stack.
      {"arguments nested 100,000 deep", "greet", nested_arguments(100'000), "main", 400,
       "invoke: the arguments are nested too deeply"},
      {"arguments at the nesting limit reach the command", "greet", nested_arguments(127), "main", 400,
       "command greet is missing its required argument `name`"},
  };
  for (const Case& c : cases) {
    auto res = invoke(c.command, c.body, c.label);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    // Parsed without exceptions, so a body that is no JSON fails with the name of its case.
    const Json body = Json::parse(res->body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << c.what << ": " << res->body;
    // A result is the whole body; a rejection is wrapped in an object under "error".
    const Json& answer = c.status == 200 ? body : body["error"];
    // A null answer in the table stands for any non-empty string, in a result as well as in a
    // rejection. It is used where the exact wording does not matter here.
    if (c.answer.is_null()) {
      EXPECT_TRUE(answer.is_string() && !answer.get<std::string>().empty()) << c.what << ": " << res->body;
    } else {
      EXPECT_EQ(answer, c.answer) << c.what;
    }
  }
  // The window commands keep the window's state between invokes.
  ASSERT_EQ(invoke("plugin:window%7Ctoggle_maximize", "{}")->status, 200);
  EXPECT_EQ(Json::parse(invoke("plugin:window%7Cis_maximized", "{}")->body), true);
}

TEST_F(Harness, EventsReachEveryOpenStream) {
  auto first = stream("\"n\":2");
  auto second = stream("\"n\":2");
  // An event is queued for the streams connected at that moment, so emitting before both have
  // subscribed would lose it for the late one.
  ASSERT_TRUE(events_->wait_for_clients(2, std::chrono::seconds(30)));

  auto emitted = client().Post("/test/emit", with_token(), R"({"event":"notifications-enabled-changed","payload":{"n":2}})",
                               "application/json");
  ASSERT_TRUE(emitted);
  EXPECT_EQ(emitted->status, 200);
  // The answer reports how many streams the event was queued for, here the two opened above.
  EXPECT_EQ(Json::parse(emitted->body)["clients"], 2);
  for (auto* s : {&first, &second}) {
    ASSERT_EQ(s->wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The blank line at the end belongs to the match, as it is what completes an event.
    EXPECT_THAT(s->get(), HasSubstr("event: notifications-enabled-changed\ndata: {\"n\":2}\n\n"));
  }
}

TEST_F(Harness, AnEmittedPayloadNestedTooDeeplyIsRefusedAndNothingIsSent) {
  auto seen = stream("}\n\n");  // ends with the first event
  ASSERT_TRUE(events_->wait_for_clients(1, std::chrono::seconds(30)));
  // The payload would be valid JSON at a smaller depth, so the depth alone is the reason for the
  // refusal.
  const std::string deep = R"({"event":"notifications-enabled-changed","payload":)" + nested_arguments(100'000) + "}";
  auto refused = client().Post("/test/emit", with_token(), deep, "application/json");
  ASSERT_TRUE(refused) << "the harness still answers";
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(Json::parse(refused->body)["error"], "invoke: the arguments are nested too deeply");
  // At the limit the payload still goes out.
  const std::string at_limit =
      R"({"event":"notifications-enabled-changed","payload":)" + nested_arguments(126) + "}";
  // The request's own object counts as a level: 126 levels of payload inside it make 127, the
  // deepest that is accepted.
  auto sent = client().Post("/test/emit", with_token(), at_limit, "application/json");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200);
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string events = seen.get();
  // The first and the last match fall on the same place when there is no second event in the text.
  EXPECT_EQ(events.find("event: "), events.rfind("event: ")) << "only the payload at the limit was sent";
}

TEST_F(Harness, AnInsertedAlertIsStoredAndAnnounced) {
  auto seen = stream("harness-check");
  ASSERT_TRUE(events_->wait_for_clients(1, std::chrono::seconds(30)));
  auto res = client().Post("/test/alert", with_token(), R"({"id":"harness-check","title":"Probe","severity":"critical"})",
                           "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body)["stored"], true);

  auto unread = storage::count_unread_alerts(*store_);
  ASSERT_TRUE(unread);
  // The store is read directly, so this checks what was written and not just what the endpoint
  // answered.
  EXPECT_EQ(*unread, kFixtureUnreadAlerts + 1);
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string text = seen.get();
  const auto at = text.find("event: security-alert\ndata: ");
  ASSERT_NE(at, std::string::npos) << text;
  const auto data = text.substr(at + std::string("event: security-alert\ndata: ").size());
  // The payload is a single data line, so the JSON ends at the first line break after the prefix.
  const Json alerts = Json::parse(data.substr(0, data.find('\n')));
  ASSERT_TRUE(alerts.is_array());
  // A single alert is still announced as an array, so a page handles one alert and several in the
  // same way.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["id"], "harness-check");
  EXPECT_EQ(alerts[0]["severity"], "critical");
  // The request gave no read state; a new alert starts as unread, which is also why the count
  // above rose.
  EXPECT_EQ(alerts[0]["read"], false);
}

TEST_F(Harness, ThePageIsTheHarnessBuildWithEveryFileItNames) {
  auto page = client().Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_THAT(page->get_header_value("Content-Type"), HasSubstr("text/html"));
  int scripts_with_transport = 0, files = 0;
  // Walks through every asset path in the page. Each path runs up to the closing quote of its
  // attribute, and the search resumes one character further on, or it would find the same place
  // again.
  for (auto at = page->body.find("/assets/"); at != std::string::npos; at = page->body.find("/assets/", at + 1)) {
    const std::string path = page->body.substr(at, page->body.find('"', at) - at);
    auto file = client().Get(path);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(file->status, 200) << path;
    // The marker text shows that the page was built with the harness's transport. Exactly one file
    // may hold it: none would mean another build, two would mean that the transport was bundled
    // twice.
    if (file->body.find("pelvorn-loopback-transport") != std::string::npos) ++scripts_with_transport;
    ++files;
  }
  EXPECT_GE(files, 2);
  EXPECT_EQ(scripts_with_transport, 1);
  auto missing = client().Get("/assets/none.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

class HarnessLoop : public Harness {
 protected:
  // Starts nothing, so that the test can call start() with its own dispatcher. The inherited
  // TearDown() still ends whatever was started.
  void SetUp() override {}
};

TEST_F(HarnessLoop, InvokesRunOneAtATimeOnTheMainLoop) {
  std::mutex m;
  std::vector<std::thread::id> threads;
  int running = 0, overlapped = 0;
  // The dispatcher refers to locals of this test, so every invoke must be answered before the test
  // returns; collecting all the futures below sees to that.
  start([&](platform::Invoke& invoke) {
    {
      std::lock_guard lock(m);
      threads.push_back(std::this_thread::get_id());
      // Compares the count before the increment: the first to enter adds 0, and one that enters
      // while another is still inside adds 1.
      overlapped += running++ > 0;
    }
    // Gives other threads a chance to enter between the two locked blocks, so that overlapping
    // calls would show in the count.
    std::this_thread::yield();
    {
      std::lock_guard lock(m);
      --running;
    }
    invoke.responder.resolve("null");
    return true;
  });
  std::vector<std::future<int>> calls;
  for (int i = 0; i < 8; ++i) {
    // Each request has a thread of its own, so the eight can reach the server at the same time and
    // it is the loop that has to put them in order.
    calls.push_back(std::async(std::launch::async, [&] { return invoke("anything", "{}")->status; }));
  }
  for (auto& c : calls) EXPECT_EQ(c.get(), 200);
  std::lock_guard lock(m);
  ASSERT_EQ(threads.size(), 8u);
  // Handlers running on the server's own threads would show other ids here.
  for (auto id : threads) EXPECT_EQ(id, loop_id_);
  EXPECT_EQ(overlapped, 0);
}

TEST(SseFrame, EveryPayloadLineIsOneDataLine) {
  EXPECT_EQ(sse_frame("e", "[1,2]"), "event: e\ndata: [1,2]\n\n");
  // Two line breaks make three data lines. A browser joins the data lines of an event with line
  // breaks again, so the page receives the payload as it was.
  EXPECT_EQ(sse_frame("e", "{\n\"a\": 1\n}"), "event: e\ndata: {\ndata: \"a\": 1\ndata: }\n\n");
  // An empty payload still gets its data line, because a browser does not dispatch an event that
  // has none.
  EXPECT_EQ(sse_frame("e", ""), "event: e\ndata: \n\n");
}

}  // namespace
}  // namespace pelvorn::harness
