// check_for_update and start_app_update through the handler.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "fakes/fake_http_client.hpp"
#include "platform/installer.hpp"
#include "platform/sha256.hpp"

namespace pelvorn::commands {
namespace {

using pelvorn::testing::FakeHttpClient;
using pelvorn::testing::ScriptedResponse;

// Fixture in which the update code talks to a scripted web client and its outside effects are
// recorded instead of carried out: started installers go into started_, the thread that would end
// the program into exit_threads_. A test calls serve() with the response the next command is to
// fetch, then runs the command.
class UpdateCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // Lowered before and after each test, so that a gate raised by one test cannot show up in
    // another.
    update_gate().store(false);
  }
  void TearDown() override {
    update_gate().store(false);
    CommandTest::TearDown();
  }

  // Builds a fresh set of services each time, so a later call replaces the earlier response.
  // started_, exit_threads_ and log_ belong to the fixture and keep collecting across calls.
  void serve(ScriptedResponse response) {
    MachineServices machine = MachineServices::system();
    machine.updates.update_host = "updates.example.com";
    machine.updates.http_client = FakeHttpClient::factory(std::move(response), log_);
    machine.updates.temp_dir = [this] { return dir_.path(); };
    machine.updates.start_installer = [this](const std::filesystem::path& p, const std::vector<std::string>&)
        -> std::expected<void, std::string> {
      started_.push_back(p);
      return {};
    };
    // Keeps the body without running it and reports success, so a test can see that the exit was
    // scheduled while the program has not yet left.
    machine.updates.start_thread = [this](std::function<void()> body) {
      exit_threads_.push_back(std::move(body));
      return true;
    };
    machine.updates.sleep = [](std::chrono::milliseconds) {};
    handler_.use_machine_services(std::move(machine));
  }

  std::shared_ptr<pelvorn::testing::HttpLog> log_ = std::make_shared<pelvorn::testing::HttpLog>();
  std::vector<std::filesystem::path> started_;
  std::vector<std::function<void()>> exit_threads_;
};

// Lets a manifest name the checksum that the served installer bytes really have.
std::string digest_of(std::string_view bytes) {
  platform::Sha256 h;
  h.update(bytes);
  return platform::hex_digest(h.finish());
}

TEST_F(UpdateCommands, AForcedNewerVersionRaisesTheGateAndOthersLeaveIt) {
  const std::string digest = digest_of("MZ installer");
  serve(ScriptedResponse::ok(R"({"version":"0.3.0","downloadUrl":"https://updates.example.com/s.exe",)"
                             R"("forceUpdate":true,"sha256":")" +
                             digest + R"("})"));
  auto r = call("check_for_update");
  ASSERT_TRUE(r.ok) << r.json;
  // The manifest has no notes or publication date, so both come back as null rather than being
  // left out.
  EXPECT_EQ(r.json,
            R"({"updateAvailable":true,"forceUpdate":true,"currentVersion":"0.1.2","latestVersion":"0.3.0",)"
            R"("downloadUrl":"https://updates.example.com/s.exe","notes":null,"publishedAt":null,"sha256":")" +
                digest + R"(","checkOk":true,"error":null})");
  EXPECT_TRUE(update_gate().load());

  // A check that does not force never lowers the gate, and a failed one is
  // still an answer, not a rejection.
  serve(ScriptedResponse::ok(R"({"version":"0.3.0","forceUpdate":false})"));
  EXPECT_TRUE(call("check_for_update").ok);
  EXPECT_TRUE(update_gate().load());
  // Lowered by hand, because the checks above leave it up; otherwise the last expectation could
  // not tell whether the failed request raised the gate.
  update_gate().store(false);
  ScriptedResponse down;
  down.request_error = "Could not resolve host: updates.example.com";
  serve(down);
  r = call("check_for_update");
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.json.find(R"("checkOk":false,"error":"version check failed: Could not resolve host)"),
            std::string::npos)
      << r.json;
  EXPECT_FALSE(update_gate().load());
}

// From the manifest to the installer, as the page goes: the gate only rises
// for an update that start_app_update then installs, so no manifest can
// leave the program behind a gate whose install always fails.
TEST_F(UpdateCommands, OnlyAnUpdateThatCanBeInstalledRaisesTheGate) {
  const std::string installer = "MZ installer";
  const std::string digest = digest_of(installer);
  struct Case {
    std::string manifest;
    // Expected both for the gate and for the answer's force_update.
    bool gate;
    const char* check_error;    // the answer's error, none when null
    const char* install_error;  // the start_app_update rejection, none when null
  };
  // The first manifest is the one that passes both steps. A forced update without a checksum, with
  // an http address or without a download is answered with an error and with force_update off, and
  // the same lack makes the install fail. The second is not forced, so its missing checksum only
  // shows at the install.
  const Case cases[] = {
      {R"({"version":"0.3.0","downloadUrl":"https://updates.example.com/s.exe","forceUpdate":true,"sha256":")" +
           digest + R"("})",
       true, nullptr, nullptr},
      // Neither forced nor checksummed: an optional update the install refuses.
      {R"({"version":"0.3.0","downloadUrl":"https://updates.example.com/s.exe"})", false, nullptr,
       "installer checksum missing"},
      {R"({"version":"0.3.0","downloadUrl":"https://updates.example.com/s.exe","forceUpdate":true})", false,
       "required update 0.3.0 cannot be installed: the manifest names no sha256 to verify the installer with",
       "installer checksum missing"},
      {R"({"version":"0.3.0","downloadUrl":"http://updates.example.com/s.exe","forceUpdate":true,"sha256":")" +
           digest + R"("})",
       false, "required update 0.3.0 cannot be installed: download must be https", "download must be https"},
      {R"({"version":"0.3.0","forceUpdate":true,"sha256":")" + digest + R"("})", false,
       "required update 0.3.0 cannot be installed: the manifest names no download",
       "missing its required argument `downloadUrl`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // The gate does not fall by itself and started_ keeps growing, so both are reset, or a case
    // would see the result of the one before.
    update_gate().store(false);
    started_.clear();
    serve(ScriptedResponse::ok(c.manifest));
    const auto checked = call("check_for_update");
    ASSERT_TRUE(checked.ok) << checked.json;
    auto read = json::read<UpdateCheckResult>(checked.json);
    ASSERT_TRUE(read) << read.error();
    const UpdateCheckResult& answer = *read;
    EXPECT_TRUE(answer.check_ok);
    EXPECT_EQ(answer.force_update, c.gate);
    EXPECT_EQ(update_gate().load(), c.gate);
    EXPECT_EQ(answer.error, c.check_error ? std::optional<std::string>(c.check_error) : std::nullopt);

    // The first response was the manifest; start_app_update has to fetch the installer's bytes,
    // which match digest.
    serve(ScriptedResponse::ok(installer));
    // The arguments come from the check's answer. A value the answer lacks is sent as null, and a
    // null downloadUrl is refused as a missing argument.
    std::string args = R"({"downloadUrl":)" + (answer.download_url ? json_text(*answer.download_url) : "null") +
                       R"(,"sha256":)" + (answer.sha256 ? json_text(*answer.sha256) : "null") + "}";
    const auto installed = call("start_app_update", args);
    if (c.install_error) {
      EXPECT_FALSE(installed.ok);
      EXPECT_NE(installed.json.find(c.install_error), std::string::npos) << installed.json;
      EXPECT_TRUE(started_.empty());
    } else {
      EXPECT_TRUE(installed.ok) << installed.json;
      EXPECT_EQ(started_.size(), 1u);
    }
  }
}

TEST_F(UpdateCommands, StartAppUpdateAnswersNullOnceTheInstallerRunsAndRejectsWithTheText) {
  const std::string digest = digest_of("MZ installer");
  serve(ScriptedResponse::ok("MZ installer"));

  auto r = call("start_app_update", R"({"downloadUrl":"https://updates.example.com/s.exe","sha256":")" + digest +
                                        R"("})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  ASSERT_EQ(started_.size(), 1u);
  // The file name is fixed and does not follow the s.exe of the address.
  EXPECT_EQ(started_[0], dir_ / "PelvornUpdate" / "Pelvorn-setup.exe");
  ASSERT_EQ(app_->emitted().size(), 1u);
  EXPECT_EQ(app_->emitted()[0].event, "update-download-progress");
  EXPECT_EQ(exit_threads_.size(), 1u);
  EXPECT_TRUE(app_->exit_codes().empty()) << "the exit waits for its thread";

  // The texts with quotes inside match the whole message, while "missing" is just a fragment of
  // one. In the second case the http address is what gets reported, although "ab" is no SHA-256
  // digest either.
  const std::pair<const char*, const char*> rejected[] = {
      {R"({"sha256":null})", "missing"},
      {R"({"downloadUrl":"http://updates.example.com/s.exe","sha256":"ab"})", "\"download must be https\""},
      {R"({"downloadUrl":"https://updates.example.com/s.exe","sha256":null})",
       "\"installer checksum missing: the update names no sha256 to verify it with\""},
  };
  for (const auto& [args, text] : rejected) {
    r = call("start_app_update", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_NE(r.json.find(text), std::string::npos) << args << " -> " << r.json;
  }
  // Still the one installer from the accepted call above: none of the rejected calls started
  // another.
  EXPECT_EQ(started_.size(), 1u);
}

}  // namespace
}  // namespace pelvorn::commands
