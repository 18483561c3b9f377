#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/text.hpp"

namespace pelvorn::platform {

namespace {

std::expected<void, std::string> global_init() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  return {};
}

// Redirect bodies are a line of text for people; nothing reads them.
constexpr std::size_t kRedirectBodyLimit = 4096;

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// One transfer: what the header and write callbacks learn, for the verdict
// after curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  HttpResponseSink* sink = nullptr;
  bool location_seen = false;
  // The Location header's value as sent: curl works out the address a
  // redirect leads to only for a transfer it finished, not for one the
  // body limit cut.
  std::string location;
  // The response just read is a redirect, which the client follows itself.
  bool redirected = false;
  bool head_delivered = false;
  bool stopped = false;
  // The bytes of a redirect's own body read so far, and whether its
  // transfer was cut at kRedirectBodyLimit.
  std::size_t redirect_body = 0;
  bool redirect_cut = false;
  std::optional<std::string> sink_error;

  // True when the transfer goes on.
  bool deliver_head() {
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    HttpResponseHead head;
    head.status = static_cast<std::uint16_t>(status);
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    if (!sink->on_head(head)) stopped = true;
    return !stopped;
  }

  // The end of one response's head: interim responses and redirects are
  // not the final one.
  bool head_ended() {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    const bool followed = status >= 300 && status < 400 && status != 304 && location_seen;
    location_seen = false;
    if (followed) redirected = true;
    if (interim || followed) return true;
    return deliver_head();
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (starts_with_ascii_ci(line, "HTTP/")) {
    t.location_seen = false;
    t.redirected = false;
  } else if (starts_with_ascii_ci(line, "location:")) {
    t.location_seen = true;
    t.location = std::string(text::trim(line.substr(9)));
  } else if (line == "\r\n" || line == "\n") {
    if (!t.head_delivered && !t.head_ended()) return 0;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.redirected) {
    // A redirect's own body is dropped, and read no further than a page
    // (a server could send one without end); the redirect is still taken.
    t.redirect_body += n;
    if (t.redirect_body <= kRedirectBodyLimit) return n;
    t.redirect_cut = true;
    return 0;
  }
  if (!t.head_delivered && !t.deliver_head()) return 0;
  if (auto ok = t.sink->on_chunk(std::string_view(data, n)); !ok) {
    t.sink_error = std::move(ok.error());
    return 0;
  }
  return n;
}

class CurlClient final : public HttpClient {
 public:
  CurlClient(CURL* curl, HttpClientOptions options) : curl_(curl), options_(std::move(options)) {}
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;
  ~CurlClient() override { curl_easy_cleanup(curl_); }

  std::expected<void, HttpFailure> get(const std::string& url, std::span<const HttpHeader> headers,
                                       HttpResponseSink& sink) override {
    curl_slist* list = nullptr;
    for (const HttpHeader& h : headers) {
      const std::string line = h.name + ": " + h.value;
      if (auto* grown = curl_slist_append(list, line.c_str())) {
        list = grown;
      } else {
        curl_slist_free_all(list);
        return std::unexpected(HttpFailure{HttpFailure::Stage::Request, "out of memory"});
      }
    }
    auto done = follow(url, list, sink);
    curl_slist_free_all(list);
    return done;
  }

 private:
  static constexpr int kMaxRedirects = 10;

  // Redirects are followed here rather than by curl, so each address is
  // checked before it is contacted. They stay on HTTPS once the request
  // started there; the total time-out spans all of them.
  std::expected<void, HttpFailure> follow(const std::string& first, curl_slist* headers, HttpResponseSink& sink) {
    using Stage = HttpFailure::Stage;
    const bool secure = starts_with_ascii_ci(first, "https:");
    const auto end = std::chrono::steady_clock::now() + options_.total_timeout;
    std::string url = first;
    for (int redirects = 0;; ++redirects) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(HttpFailure{Stage::Request, "Operation timed out"});
      Transfer t;
      auto once = perform(url, headers, left, sink, t);
      if (!once || !t.redirected) return once;
      char* next = nullptr;
      curl_easy_getinfo(curl_, CURLINFO_REDIRECT_URL, &next);
      std::optional<std::string> target = next ? std::optional<std::string>(next) : resolve(url, t.location);
      if (!target) return std::unexpected(HttpFailure{Stage::Request, "redirect without a usable Location"});
      if (redirects == kMaxRedirects) {
        return std::unexpected(HttpFailure{Stage::Request, "Maximum (10) redirects followed"});
      }
      url = std::move(*target);
      if (!starts_with_ascii_ci(url, "https:") && (secure || !starts_with_ascii_ci(url, "http:"))) {
        return std::unexpected(HttpFailure{Stage::Request, "redirect to a disallowed scheme: " + url});
      }
      if (options_.check_redirect) {
        auto judged = options_.check_redirect(url);
        if (!judged) return std::unexpected(HttpFailure{Stage::Request, std::move(judged.error())});
        url = std::move(*judged);
      }
    }
  }

  // `location` read against the address it was answered from, as curl
  // itself resolves a redirect.
  static std::optional<std::string> resolve(const std::string& base, const std::string& location) {
    if (location.empty()) return std::nullopt;
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      out = text;
    }
    curl_free(text);
    curl_url_cleanup(u);
    return out;
  }

  // One request of `url`; a redirect answer is left in `t.redirected`.
  std::expected<void, HttpFailure> perform(const std::string& url, curl_slist* headers, std::chrono::milliseconds left,
                                           HttpResponseSink& sink, Transfer& t) {
    curl_easy_reset(curl_);
    t.curl = curl_;
    t.sink = &sink;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);

    if (t.sink_error) return std::unexpected(HttpFailure{HttpFailure::Stage::Sink, std::move(*t.sink_error)});
    if (t.stopped || t.redirect_cut) return {};
    if (rc == CURLE_OK) {
      if (!t.head_delivered && !t.redirected) t.deliver_head();
      return {};
    }
    std::string text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
    return std::unexpected(
        HttpFailure{t.head_delivered ? HttpFailure::Stage::Body : HttpFailure::Stage::Request, std::move(text)});
  }

  CURL* curl_;
  HttpClientOptions options_;
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client(const HttpClientOptions& options) {
  if (auto ok = global_init(); !ok) return std::unexpected(ok.error());
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("curl_easy_init failed"));
  return std::make_unique<CurlClient>(curl, options);
}

}  // namespace pelvorn::platform
