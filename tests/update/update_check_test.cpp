#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace pelvorn::update {
namespace {

using testing::ScriptedResponse;

class UpdateCheckTest : public UpdaterTest {
 protected:
  UpdateCheckResult check(ScriptedResponse response) { return check_for_update(services(std::move(response)), "0.1.2"); }
};

TEST_F(UpdateCheckTest, AsksForTheManifestWithoutCacheAndNamesTheVersion) {
  (void)check(ScriptedResponse::ok(R"({"version":"0.1.2"})"));
  ASSERT_EQ(log_->requests.size(), 1u);
  const auto& r = log_->requests[0];
  EXPECT_EQ(r.url, "https://updates.example.com/version.json");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "Cache-Control");
  EXPECT_EQ(r.headers[0].value, "no-cache");
  EXPECT_EQ(r.options.user_agent, "Pelvorn/0.1.2");
  EXPECT_EQ(r.options.total_timeout, std::chrono::milliseconds(12'000));
}

TEST_F(UpdateCheckTest, FillsTheAnswerFromTheManifest) {
  struct Case {
    const char* manifest;
    UpdateCheckResult expected;
  };
  const auto ok = [](bool available, bool force, std::optional<std::string> latest, std::optional<std::string> url,
                     std::optional<std::string> notes, std::optional<std::string> published,
                     std::optional<std::string> sha) {
    return UpdateCheckResult{available, force, "0.1.2", latest, url, notes, published, sha, true, std::nullopt};
  };
  // A forced update that start_app_update would refuse is answered as an
  // optional one, with the reason.
  const auto not_installable = [](UpdateCheckResult r, std::string reason) {
    r.error = "required update " + *r.latest_version + " cannot be installed: " + reason;
    return r;
  };
  const std::string no_download = "the manifest names no download";
  const std::string no_digest = "the manifest names no sha256 to verify the installer with";
  const Case cases[] = {
      // Not newer: no address and no forcing, whatever the manifest says.
      {R"({"version":"0.1.2","downloadUrl":"https://updates.example.com/s.exe","forceUpdate":true,"notes":"n"})",
       ok(false, false, "0.1.2", std::nullopt, "n", std::nullopt, std::nullopt)},
      {R"({"version":"0.1.10","downloadUrl":"https://updates.example.com/s.exe","forceUpdate":false,)"
       R"("notes":"","publishedAt":"","sha256":" ABC "})",
       ok(true, false, "0.1.10", "https://updates.example.com/s.exe", std::nullopt, "", " ABC ")},
      {R"({"version":"0.2","downloadUrl":"https://www.updates.example.com/s.EXE","forceUpdate":true,"sha256":"ab"})",
       ok(true, true, "0.2", "https://www.updates.example.com/s.EXE", std::nullopt, std::nullopt, "ab")},
      {R"({"version":"0.2","downloadUrl":"","forceUpdate":true,"sha256":"ab"})",
       not_installable(ok(true, false, "0.2", std::nullopt, std::nullopt, std::nullopt, "ab"), no_download)},
      {R"({"version":"0.2","downloadUrl":"https://updates.example.com/s.exe","forceUpdate":true,"sha256":" \t "})",
       not_installable(ok(true, false, "0.2", "https://updates.example.com/s.exe", std::nullopt, std::nullopt,
                          std::nullopt),
                       no_digest)},
      {R"({"version":"0.2","downloadUrl":"https://mirror.example.net/s.exe","forceUpdate":true,"sha256":"ab"})",
       not_installable(ok(true, false, "0.2", "https://mirror.example.net/s.exe", std::nullopt, std::nullopt, "ab"),
                       "download host not allowed: mirror.example.net")},
      // No version in the text: it differs from ours, so it counts as newer.
      {R"({"version":"beta","forceUpdate":true,"publishedAt":"2026-12-01T10:00:00Z"})",
       not_installable(ok(true, false, "beta", std::nullopt, std::nullopt, "2026-12-01T10:00:00Z", std::nullopt),
                       no_download)},
      {R"({"version":"0.1.1","forceUpdate":true,"sha256":null})",
       ok(false, false, "0.1.1", std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      // A manifest that does not say is not forced.
      {R"({"version":"0.1.3"})", ok(true, false, "0.1.3", std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) EXPECT_EQ(check(ScriptedResponse::ok(c.manifest)), c.expected) << c.manifest;
}

TEST_F(UpdateCheckTest, EveryFailureIsAnAnswerWithItsText) {
  const auto respond = [](auto&& edit) {
    ScriptedResponse r = ScriptedResponse::ok(R"({"version":"9.0.0"})");
    edit(r);
    return r;
  };
  const std::pair<ScriptedResponse, const char*> cases[] = {
      {respond([](auto& r) { r.setup_error = "no TLS backend"; }), "no TLS backend"},
      {respond([](auto& r) { r.request_error = "Could not resolve host"; }),
       "version check failed: Could not resolve host"},
      {respond([](auto& r) { r.status = 404; }), "version check HTTP 404 Not Found"},
      {respond([](auto& r) { r.status = 500; }), "version check HTTP 500 Internal Server Error"},
      {respond([](auto& r) { r.status = 302; }), "version check HTTP 302 Found"},
      {respond([](auto& r) { r.status = 599; }), "version check HTTP 599 <unknown status code>"},
      {respond([](auto& r) { r.body_error = "Operation timed out"; }), "invalid version.json: Operation timed out"},
      {ScriptedResponse::ok(R"({"notes":"x"})"), "invalid version.json: missing field `version` at line 1 column 13"},
      {ScriptedResponse::ok(R"({"version":"9","forceUpdate":"yes"})"),
       "invalid version.json: invalid type: string \"yes\", expected a boolean at line 1 column 34"},
      {ScriptedResponse::ok("<html>"), "invalid version.json: expected value at line 1 column 1"},
      // A manifest that does not end is not read past its limit; one that
      // announces more is not read at all.
      {respond([](auto& r) {
         r.content_length = std::nullopt;
         r.chunks = {std::string(65536, ' ')};
         r.repeat = 1'000'000;
       }),
       "invalid version.json: the manifest is larger than 1 MiB"},
      {respond([](auto& r) {
         r.content_length = (1u << 20) + 1;
         r.chunks = {std::string(1u << 20, ' ') + "{}"};
       }),
       "invalid version.json: the manifest is larger than 1 MiB"},
  };
  for (const auto& [response, error] : cases) {
    UpdateCheckResult failed;
    failed.current_version = "0.1.2";
    failed.error = error;
    EXPECT_EQ(check(response), failed) << error;
  }
  EXPECT_LE(log_->chunks_delivered, 4u + 17u) << "the endless manifest was read past its limit";
}

TEST_F(UpdateCheckTest, AManifestOfExactlyTheLimitIsRead) {
  std::string manifest = R"({"version":"0.1.2"})";
  manifest.resize(kManifestLimit, ' ');
  ScriptedResponse r = ScriptedResponse::ok(manifest);
  r.content_length = std::nullopt;
  EXPECT_TRUE(check(r).check_ok);
}

}  // namespace
}  // namespace pelvorn::update
