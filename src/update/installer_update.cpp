#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/sha256.hpp"
#include "update/http_status.hpp"
#include "update/updater.hpp"
#include "update/url.hpp"

namespace pelvorn::update {

namespace {

std::string errno_message(int code, std::string_view fallback) {
  return code != 0 ? std::generic_category().message(code) : std::string(fallback);
}

// The installer file, written through the C library so that every failure
// carries the system's error.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (f_) std::fclose(f_);
  }

  std::expected<void, std::string> create(const std::filesystem::path& path) {
    errno = 0;
    f_ = platform::open_c_file(path, "wb");
    if (!f_) return std::unexpected(errno_message(errno, "the installer file cannot be created"));
    return {};
  }
  std::expected<void, std::string> write(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) {
      return std::unexpected(errno_message(errno, "the installer file cannot be written"));
    }
    return {};
  }
  std::expected<void, std::string> close() {
    errno = 0;
    const int rc = std::fclose(f_);
    f_ = nullptr;
    if (rc != 0) return std::unexpected(errno_message(errno, "the installer file cannot be written"));
    return {};
  }

 private:
  std::FILE* f_ = nullptr;
};

// Once armed (the download has created the file), removes the installer
// file when it goes out of scope unless kept: a download that fails leaves
// no partial file behind, and one refused before its body touches nothing.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(const std::filesystem::path& path) : path_(path) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!armed_ || kept_) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  void arm() { armed_ = true; }
  void keep() { kept_ = true; }

 private:
  const std::filesystem::path& path_;
  bool armed_ = false;
  bool kept_ = false;
};

// Receives the installer: the folder and file are made once the status is
// known to be a success and the announced length within the limit, then
// each chunk is written, hashed and reported.
class InstallerSink final : public platform::HttpResponseSink {
 public:
  InstallerSink(const UpdateServices& services, const std::filesystem::path& path, RemoveUnlessKept& partial,
                platform::App& app)
      : services_(services), path_(path), partial_(partial), app_(app) {}

  bool on_head(const platform::HttpResponseHead& head) override {
    status = head.status;
    if (head.status < 200 || head.status > 299) return false;
    total_ = head.content_length;
    if (total_ && *total_ > services_.installer_limit) {
      setup_error = too_large_text("installer", services_.installer_limit);
      return false;
    }
    if (auto ok = services_.prepare_folder(path_.parent_path()); !ok) {
      setup_error = std::move(ok.error());
      return false;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (auto ok = file_.create(path_); !ok) {
      setup_error = std::move(ok.error());
      return false;
    }
    partial_.arm();
    return true;
  }

  std::expected<void, std::string> on_chunk(std::string_view bytes) override {
    if (bytes.size() > services_.installer_limit - downloaded_) {
      return std::unexpected(too_large_text("installer", services_.installer_limit));
    }
    if (auto ok = file_.write(bytes); !ok) return ok;
    digest_.update(bytes);
    downloaded_ += bytes.size();
    // The server chooses the chunks, down to a byte each: the pages hear
    // of the first, then at most one every kProgressInterval, and the last
    // one of an announced length.
    const auto now = services_.now();
    if (!reported_at_ || now - *reported_at_ >= kProgressInterval || total_ == downloaded_) {
      report(now);
    }
    return {};
  }

  // The download ended whole: its final count, unless it was the last said.
  void report_final() {
    if (downloaded_ != reported_) report(services_.now());
  }

  std::expected<void, std::string> close() { return file_.close(); }
  std::string digest() { return platform::hex_digest(digest_.finish()); }

  std::uint16_t status = 0;
  std::optional<std::string> setup_error;

 private:
  const UpdateServices& services_;
  const std::filesystem::path& path_;
  RemoveUnlessKept& partial_;
  platform::App& app_;
  OutputFile file_;
  platform::Sha256 digest_;
  void report(std::chrono::steady_clock::time_point now) {
    reported_at_ = now;
    reported_ = downloaded_;
    app_.emit(kProgressEvent, to_json(make_update_progress(downloaded_, total_)));
  }

  std::uint64_t downloaded_ = 0;
  std::optional<std::uint64_t> total_;
  std::optional<std::chrono::steady_clock::time_point> reported_at_;
  std::uint64_t reported_ = 0;
};

}  // namespace

namespace {
bool is_update_host(std::string_view host, std::string_view update_host) {
  return host == update_host || host == "www." + std::string(update_host);
}
}  // namespace

std::expected<std::string, std::string> check_redirect_url(std::string_view url, std::string_view update_host) {
  // The URL Standard reads a backslash as a slash, RFC 3986 readers as a
  // plain character: "https://host\@elsewhere/" is on host to one and on
  // elsewhere to the other. No server needs one, nor a control character.
  const bool unclear = std::ranges::any_of(url, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\\' || u < 0x20 || u == 0x7f;
  });
  if (unclear) return std::unexpected(std::string("redirect refused: the address holds a backslash or a control character"));
  auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "https" || !is_update_host(parsed->host, update_host)) {
    return std::unexpected("redirect refused: " + std::string(url) + " is not an https address on " +
                           std::string(update_host));
  }
  // The client would send a user name and password as Basic credentials,
  // and another port is another server on the same name.
  if (!parsed->username.empty() || !parsed->password.empty()) {
    return std::unexpected(std::string("redirect refused: the address carries credentials"));
  }
  if (parsed->port) {
    return std::unexpected("redirect refused: " + std::string(url) + " names port " + std::to_string(*parsed->port));
  }
  return parsed->href();
}

std::expected<std::string, std::string> check_download_url(std::string_view text, std::string_view update_host) {
  auto url = parse_url(text);
  if (!url) return std::unexpected("bad download url: " + url.error());
  if (url->scheme != "https") return std::unexpected(std::string("download must be https"));
  if (!is_update_host(url->host, update_host)) {
    return std::unexpected("download host not allowed: " + url->host);
  }
  const std::string path = text::ascii_lower(url->path);
  if (!path.ends_with(".exe")) return std::unexpected(std::string("download must be an .exe installer"));
  return url->href();
}

std::filesystem::path installer_path(const std::filesystem::path& temp) {
  return temp / "PelvornUpdate" / "Pelvorn-setup.exe";
}

std::expected<void, std::string> start_app_update(const UpdateServices& services, std::string_view version,
                                                  const platform::AppHandle& app, std::string_view download_url,
                                                  std::optional<std::string_view> sha256) {
  auto address = check_download_url(download_url, services.update_host);
  if (!address) return std::unexpected(address.error());
  // The installer runs with the user's rights and replaces the program, so
  // it is only started when its digest matches the one the manifest gives.
  const std::string expected = sha256 ? text::ascii_lower(text::trim(*sha256)) : std::string();
  if (expected.empty()) {
    return std::unexpected(std::string("installer checksum missing: the update names no sha256 to verify it with"));
  }

  auto client = services.http_client({.total_timeout = kDownloadTimeout,
                                       .user_agent = "Pelvorn/" + std::string(version),
                                       .check_redirect = [host = services.update_host](const std::string& url) {
                                         return check_redirect_url(url, host);
                                       }});
  if (!client) return std::unexpected(client.error());

  const std::filesystem::path path = installer_path(services.temp_dir());
  // Declared before the sink, so the file is closed before it is removed.
  RemoveUnlessKept partial(path);
  InstallerSink sink(services, path, partial, *app);
  if (auto got = (*client)->get(*address, {}, sink); !got) {
    switch (got.error().stage) {
      case platform::HttpFailure::Stage::Request:
        return std::unexpected("download failed: " + got.error().text);
      case platform::HttpFailure::Stage::Body:
        return std::unexpected("download stream: " + got.error().text);
      case platform::HttpFailure::Stage::Sink:
        return std::unexpected(got.error().text);
    }
  }
  if (sink.status < 200 || sink.status > 299) return std::unexpected("download HTTP " + status_text(sink.status));
  if (sink.setup_error) return std::unexpected(*sink.setup_error);
  sink.report_final();
  if (auto closed = sink.close(); !closed) return std::unexpected(closed.error());

  const std::string got = sink.digest();
  if (got != expected) return std::unexpected("installer checksum mismatch (got " + got + ", expected " + expected + ")");
  partial.keep();

  if (auto started = services.start_installer(path, {"/S"}); !started) {
    return std::unexpected("failed to start installer: " + started.error());
  }
  (void)services.start_thread([services, app] { exit_after_installer(services, app); });
  return {};
}

void exit_after_installer(const UpdateServices& services, const platform::AppHandle& app) {
  services.sleep(kExitDelay);
  // Window work belongs to the main thread; the exit is queued behind it.
  app->post([app] {
    if (auto main = app->get_window("main")) (void)main->hide();
  });
  app->exit(0);
}

}  // namespace pelvorn::update
