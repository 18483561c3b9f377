#pragma once
// The updater against a scripted HTTP client, a temporary folder standing
// for the system's, a recorded installer start and a captured exit thread.

#include <gtest/gtest.h>

#include <memory>

#include "fakes/fake_http_client.hpp"
#include "fakes/fake_shell.hpp"
#include "platform/installer.hpp"
#include "support/temp_dir.hpp"
#include "update/updater.hpp"

namespace pelvorn {
// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows the serialized
// result instead of raw bytes.
inline void PrintTo(const UpdateCheckResult& r, std::ostream* os) { *os << serialize_update_check(r); }
}  // namespace pelvorn

namespace pelvorn::update {

struct InstallerStart {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string content;  // the file as it was when started
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Services that answer every request with `response`.
  UpdateServices services(testing::ScriptedResponse response) {
    UpdateServices s;
    s.update_host = "updates.example.com";
    s.http_client = testing::FakeHttpClient::factory(std::move(response), log_);
    // This and the later lambdas that capture the fixture read its members when called, so the
    // services must not be used after the test object is gone.
    s.temp_dir = [this] { return temp_.path(); };
    s.prepare_folder = [](const std::filesystem::path& p) { return platform::prepare_private_folder(p); };
    s.start_installer = [this](const std::filesystem::path& p, const std::vector<std::string>& args)
        -> std::expected<void, std::string> {
      // Checked at each start, so a test may set the error after calling services(). A refused
      // start returns before the push and leaves starts_ unchanged.
      if (installer_error_) return std::unexpected(*installer_error_);
      starts_.push_back({p, args, read(p)});
      return {};
    };
    s.start_thread = [this](std::function<void()> body) {
      threads_.push_back(std::move(body));
      return true;
    };
    s.sleep = [this](std::chrono::milliseconds d) { slept_.push_back(d); };
    return s;
  }

  // A file that can't be opened gives an empty string, the same as an empty file; a test that
  // cares must check existence separately.
  static std::string read(const std::filesystem::path& p) {
    std::string out;
    if (std::FILE* f = std::fopen(p.string().c_str(), "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }

  std::filesystem::path installer() const { return installer_path(temp_.path()); }

  testing::TempDir temp_;
  std::shared_ptr<testing::HttpLog> log_ = std::make_shared<testing::HttpLog>();
  std::shared_ptr<testing::FakeApp> app_ = std::make_shared<testing::FakeApp>();
  std::optional<std::string> installer_error_;
  std::vector<InstallerStart> starts_;
  std::vector<std::function<void()>> threads_;
  std::vector<std::chrono::milliseconds> slept_;
};

}  // namespace pelvorn::update
