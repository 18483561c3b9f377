#include <gtest/gtest.h>

#include <fstream>

#include "platform/sha256.hpp"
#include "support/scoped_env.hpp"
#include "update_fixture.hpp"

namespace pelvorn::update {
namespace {

using testing::ScriptedResponse;

std::string sha256_of(std::string_view bytes) {
  platform::Sha256 h;
  h.update(bytes);
  return platform::hex_digest(h.finish());
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

constexpr const char* kUrl = "https://updates.example.com/releases/Pelvorn-0.2.0.EXE";

class InstallerUpdateTest : public UpdaterTest {
 protected:
  std::expected<void, std::string> start(ScriptedResponse response, std::optional<std::string> sha256,
                                         std::string_view url = kUrl) {
    return start_app_update(services(std::move(response)), "0.1.2", app_, url,
                            sha256 ? std::optional<std::string_view>(*sha256) : std::nullopt);
  }
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& e : app_->emitted()) {
      EXPECT_EQ(e.event, "update-download-progress");
      out.push_back(e.payload);
    }
    return out;
  }
};

TEST_F(InstallerUpdateTest, DownloadsVerifiesStartsAndThenExits) {
  platform::WindowDefinition main;
  main.label = "main";
  ASSERT_TRUE(app_->create_window(main));
  ScriptedResponse r;
  r.content_length = 6;
  r.chunks = {"abc", "def"};
  auto done = start(r, "  " + upper(sha256_of("abcdef")) + "\t");
  ASSERT_TRUE(done) << done.error();

  ASSERT_EQ(log_->requests.size(), 1u);
  EXPECT_EQ(log_->requests[0].url, kUrl);
  EXPECT_TRUE(log_->requests[0].headers.empty());
  EXPECT_EQ(log_->requests[0].options.total_timeout, std::chrono::milliseconds(600'000));
  EXPECT_EQ(log_->requests[0].options.user_agent, "Pelvorn/0.1.2");
  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"downloaded":3,"total":6,"percent":50.0})",
                                                  R"({"downloaded":6,"total":6,"percent":100.0})"}));
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].program, installer());
  EXPECT_EQ(starts_[0].args, std::vector<std::string>{"/S"});
  EXPECT_EQ(starts_[0].content, "abcdef");

  // The exit thread: after the delay, hide "main" and end with 0.
  ASSERT_EQ(threads_.size(), 1u);
  threads_[0]();
  EXPECT_EQ(slept_, std::vector<std::chrono::milliseconds>{kExitDelay});
  app_->run_posted();
  EXPECT_FALSE(app_->window("main")->visible);
  EXPECT_EQ(app_->exit_codes(), std::vector<int>{0});
}

TEST_F(InstallerUpdateTest, ProgressWithoutAnnouncedLengthAndForAnEmptyBody) {
  ScriptedResponse unannounced;
  unannounced.chunks = {"ab", "c"};
  ASSERT_TRUE(start(unannounced, sha256_of("abc")));
  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"downloaded":2,"total":null,"percent":null})",
                                                  R"({"downloaded":3,"total":null,"percent":null})"}));

  // An empty body: no event, an empty file, which still has to match.
  auto empty = std::make_shared<testing::FakeApp>();
  app_ = empty;
  ScriptedResponse nothing;
  nothing.content_length = 0;
  ASSERT_TRUE(start(nothing, sha256_of("")));
  EXPECT_TRUE(empty->emitted().empty());
  ASSERT_EQ(starts_.size(), 2u);
  EXPECT_EQ(starts_[1].content, "");
  EXPECT_TRUE(std::filesystem::exists(installer()));
  // The main window is gone: the exit still comes.
  threads_[1]();
  empty->run_posted();
  EXPECT_EQ(empty->exit_codes(), std::vector<int>{0});
}

// However small the chunks the server sends, the pages hear of the first,
// then at most one every 100 ms, and the final count.
TEST_F(InstallerUpdateTest, ProgressIsSpacedWhateverTheChunks) {
  const std::string body(3000, 'b');
  std::vector<std::string> bytes(body.size(), "b");
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  const struct {
    std::chrono::milliseconds per_chunk;
    std::optional<std::uint64_t> length;
    std::size_t events;
  } cases[] = {
      {std::chrono::milliseconds(0), 3000, 2},     // the first and the last of the announced length
      {std::chrono::milliseconds(0), std::nullopt, 2},  // the first and the final count after the body
      {std::chrono::milliseconds(10), 3000, 301},  // 30 s of chunks: one per 100 ms, from the first
      {std::chrono::milliseconds(150), std::nullopt, 3000},  // slower than the spacing: every chunk
  };
  for (const auto& c : cases) {
    app_ = std::make_shared<testing::FakeApp>();
    ScriptedResponse r;
    r.content_length = c.length;
    r.chunks = bytes;
    auto s = services(r);
    s.now = [clock, step = c.per_chunk] { return *clock += step; };
    ASSERT_TRUE(start_app_update(s, "0.1.2", app_, kUrl, sha256_of(body)));
    const auto events = progress();
    EXPECT_EQ(events.size(), c.events) << c.per_chunk.count() << " ms per chunk";
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.front().starts_with(R"({"downloaded":1,)")) << events.front();
    EXPECT_TRUE(events.back().starts_with(R"({"downloaded":3000,)")) << events.back();
  }
}

TEST_F(InstallerUpdateTest, RefusalsBeforeAnyRequestTouchNothing) {
  const std::pair<std::optional<std::string>, std::string> refused[] = {
      {sha256_of("x"), "http://updates.example.com/s.exe"},
      {sha256_of("x"), "https://updates.example.com.evil.net/s.exe"},
      {std::nullopt, kUrl},
      {"", kUrl},
      {" \t ", kUrl},
  };
  const char* texts[] = {
      "download must be https",
      "download host not allowed: updates.example.com.evil.net",
      "installer checksum missing: the update names no sha256 to verify it with",
      "installer checksum missing: the update names no sha256 to verify it with",
      "installer checksum missing: the update names no sha256 to verify it with",
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    auto got = start(ScriptedResponse::ok("x"), refused[i].first, refused[i].second);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), texts[i]);
  }
  EXPECT_TRUE(log_->clients.empty());
  EXPECT_FALSE(std::filesystem::exists(temp_ / "PelvornUpdate"));
  EXPECT_TRUE(starts_.empty());
}

TEST_F(InstallerUpdateTest, AMismatchingDigestRemovesTheFileAndNamesBoth) {
  const std::string expected = sha256_of("good");
  auto got = start(ScriptedResponse::ok("evil"), " " + upper(expected) + " ");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "installer checksum mismatch (got " + sha256_of("evil") + ", expected " + expected + ")");
  EXPECT_FALSE(std::filesystem::exists(installer()));
  EXPECT_TRUE(starts_.empty());
  EXPECT_TRUE(threads_.empty());
}

TEST_F(InstallerUpdateTest, FailuresOfTheDownloadAndWhatTheyLeave) {
  enum class Left { Nothing, Folder, Complete };
  struct Case {
    ScriptedResponse response;
    const char* error;
    Left left;
  };
  const auto respond = [](auto&& edit) {
    ScriptedResponse r = ScriptedResponse::ok("abcdef");
    edit(r);
    return r;
  };
  const Case cases[] = {
      {respond([](auto& r) { r.setup_error = "no TLS backend"; }), "no TLS backend", Left::Nothing},
      {respond([](auto& r) { r.request_error = "Connection refused"; }), "download failed: Connection refused",
       Left::Nothing},
      {respond([](auto& r) { r.status = 404; }), "download HTTP 404 Not Found", Left::Nothing},
      {respond([](auto& r) {
         r.chunks = {"abc"};
         r.body_error = "Operation timed out";
       }),
       "download stream: Operation timed out", Left::Folder},
      // A body that does not end, and one announced beyond the limit, which
      // is refused before anything is made.
      {respond([](auto& r) {
         r.content_length = std::nullopt;
         r.chunks = {std::string(4096, 'x')};
         r.repeat = 1'000'000;
       }),
       "the installer is larger than 1 MiB", Left::Folder},
      {respond([](auto& r) { r.content_length = (1u << 20) + 1; }), "the installer is larger than 1 MiB",
       Left::Nothing},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(temp_ / "PelvornUpdate");
    UpdateServices s = services(c.response);
    s.installer_limit = 1u << 20;
    auto got = start_app_update(s, "0.1.2", app_, kUrl, sha256_of("abcdef"));
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(std::filesystem::exists(temp_ / "PelvornUpdate"), c.left != Left::Nothing) << c.error;
    EXPECT_FALSE(std::filesystem::exists(installer())) << c.error << ": no partial file is left behind";
  }
  EXPECT_LE(log_->chunks_delivered, (1u << 20) / 4096 + 1) << "the endless body was read past its limit";
  EXPECT_TRUE(starts_.empty());

  installer_error_ = "Access is denied. (0x00000005)";
  auto got = start(ScriptedResponse::ok("abcdef"), sha256_of("abcdef"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "failed to start installer: Access is denied. (0x00000005)");
  EXPECT_EQ(read(installer()), "abcdef");
  EXPECT_TRUE(threads_.empty());
}

TEST_F(InstallerUpdateTest, ARefusalBeforeTheBodyLeavesTheLastInstallerAlone) {
  ASSERT_TRUE(start(ScriptedResponse::ok("v1"), sha256_of("v1")));
  for (auto edit : {+[](ScriptedResponse& r) { r.status = 503; },
                    +[](ScriptedResponse& r) { r.content_length = kInstallerLimit + 1; }}) {
    ScriptedResponse r = ScriptedResponse::ok("v2");
    edit(r);
    EXPECT_FALSE(start(r, sha256_of("v2")));
    EXPECT_EQ(read(installer()), "v1");
  }
  auto refused = start([] {
    ScriptedResponse r = ScriptedResponse::ok("v2");
    r.content_length = kInstallerLimit + 1;
    return r;
  }(), sha256_of("v2"));
  EXPECT_EQ(refused.error(), "the installer is larger than 512 MiB");
}

// Both requests follow a redirect only to an https address on the update
// host, and request the address as the rule read it.
TEST_F(InstallerUpdateTest, RedirectsLeadOnlyToHttpsOnTheUpdateHost) {
  ASSERT_TRUE(start(ScriptedResponse::ok("v1"), sha256_of("v1")));
  (void)check_for_update(services(ScriptedResponse::ok(R"({"version":"0.1.2"})")), "0.1.2");
  ASSERT_EQ(log_->clients.size(), 2u);
  // The address to request, or the refusal's text.
  const auto verdict = [](const std::expected<std::string, std::string>& judged) {
    return judged ? "allowed: " + *judged : judged.error();
  };
  for (const auto& client : log_->clients) {
    ASSERT_TRUE(client.check_redirect);
    const std::pair<const char*, const char*> allowed[] = {
        {"https://updates.example.com/r/Pelvorn.exe", "https://updates.example.com/r/Pelvorn.exe"},
        {"https://www.updates.example.com/x", "https://www.updates.example.com/x"},
        {"https://UPDATES.example.com:443/version.json", "https://updates.example.com/version.json"},
        {"https://updates.example.com/a b/../c?q=1#f", "https://updates.example.com/c?q=1#f"},
        {"https://updates.example.com/@evil.example/x", "https://updates.example.com/@evil.example/x"},
    };
    for (const auto& [given, requested] : allowed) {
      EXPECT_EQ(verdict(client.check_redirect(given)), "allowed: " + std::string(requested)) << given;
    }
    // Credentials would be sent on as Basic authorization; another port is
    // another server.
    for (const char* refused : {"https://user:secret@updates.example.com/a.exe", "https://user@updates.example.com/a",
                                "https://:pw@updates.example.com/a", "https://evil.test%2f@updates.example.com/"}) {
      EXPECT_EQ(verdict(client.check_redirect(refused)), "redirect refused: the address carries credentials")
          << refused;
    }
    EXPECT_EQ(verdict(client.check_redirect("https://UPDATES.example.com:8443/version.json")),
              "redirect refused: https://UPDATES.example.com:8443/version.json names port 8443");
    EXPECT_EQ(verdict(client.check_redirect("https://updates.example.com:444/a.exe")),
              "redirect refused: https://updates.example.com:444/a.exe names port 444");
    for (const char* refused :
         {"https://cdn.example.net/Pelvorn.exe", "http://updates.example.com/Pelvorn.exe",
          "https://updates.example.com.evil.test/Pelvorn.exe", "https://evil.test/updates.example.com/a.exe",
          "https://x.updates.example.com/a.exe"}) {
      EXPECT_EQ(verdict(client.check_redirect(refused)),
                "redirect refused: " + std::string(refused) + " is not an https address on updates.example.com")
          << refused;
    }
    // Read as the update host by the URL Standard, and as evil.example (with
    // a user name) by an RFC 3986 reader such as curl.
    for (const char* refused :
         {"https://updates.example.com\\@evil.example/x", "https://updates.example.com\\\\@evil.example/x",
          "https:\\\\updates.example.com\\a.exe", "https://updates.example.com/a\\b.exe",
          "https://updates.example.com/a\tb", "https://updates.example.com\n@evil.example/",
          "https://updates.example.com/\x7f", "https://updates.example.com\r/"}) {
      EXPECT_EQ(verdict(client.check_redirect(refused)),
                "redirect refused: the address holds a backslash or a control character")
          << refused;
    }
  }
}

TEST_F(InstallerUpdateTest, WhateverStandsAtTheInstallerPathIsReplaced) {
  // A folder in the file's place (with content) and, later, a longer file.
  std::filesystem::create_directories(installer() / "inner");
  ASSERT_TRUE(start(ScriptedResponse::ok("new"), sha256_of("new")));
  EXPECT_EQ(read(installer()), "new");
  {
    std::ofstream(installer(), std::ios::binary) << "a much longer partial download";
  }
  ASSERT_TRUE(start(ScriptedResponse::ok("v2"), sha256_of("v2")));
  EXPECT_EQ(starts_.back().content, "v2");
}

TEST_F(InstallerUpdateTest, SystemErrorsOfTheFolderAndFileComeUnprefixed) {
  // The temporary folder is a file: the installer folder cannot be made.
  const auto blocker = temp_ / "not-a-folder";
  { std::ofstream(blocker) << "x"; }
  UpdateServices s = services(ScriptedResponse::ok("abc"));
  s.temp_dir = [blocker] { return blocker; };
  auto got = start_app_update(s, "0.1.2", app_, kUrl, sha256_of("abc"));
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().empty());
  EXPECT_EQ(got.error().find("download"), std::string::npos) << got.error();
  EXPECT_TRUE(starts_.empty());
}

#ifndef _WIN32
// Any account can make a folder in the shared /tmp first; the update's
// folder is in the user's own cache folder instead.
TEST(UpdateFolder, IsInTheUsersCacheNotInTheSharedTemporaryFolder) {
  pelvorn::testing::TempDir home;
  pelvorn::testing::ScopedEnv env;
  env.set("TMPDIR", (home / "tmp").string());
  env.set("XDG_CACHE_HOME", (home / "cache").string());
  EXPECT_EQ(installer_path(UpdateServices::system().temp_dir()),
            home / "cache" / "com.pelvorn.app" / "PelvornUpdate" / "Pelvorn-setup.exe");
  env.set("XDG_CACHE_HOME", std::nullopt);
  env.set("HOME", home.path().string());
  EXPECT_EQ(UpdateServices::system().temp_dir(), home / ".cache" / "com.pelvorn.app");
}
#endif

}  // namespace
}  // namespace pelvorn::update
