/*
 * Fetches a URL with GET over WinHTTP and streams the answer into the caller's sink.
 * make_http_client opens one session and hands it to the client; get then runs a loop in which
 * request makes one exchange on handles of its own and either feeds the sink or reports where a
 * redirect leads. One deadline, taken when get starts, spans the whole loop and is armed again
 * before each blocking step. Error texts come from the thread's last error, so it must be read
 * before another system call replaces it.
 */
#include "platform/http_client.hpp"

#include <windows.h>
#include <winhttp.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <vector>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

namespace {

std::wstring widen(std::string_view s) {
  const std::u16string w = text::utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

// WinHTTP's own errors (12001 to 12192) have their messages in winhttp.dll,
// not in the system's table.
std::string winhttp_error_text(DWORD code) {
  if (code >= 12000 && code < 13000) {
    wchar_t* msg = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in msg, hence the
    // cast; LocalFree must release it. IGNORE_INSERTS is needed because no insert arguments are
    // passed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&msg), 0,
                                   nullptr);
    if (n > 0 && msg) {
      std::wstring w(msg, n);
      LocalFree(msg);
      while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
      char hex[16];
      // Code 12002, for example, ends its text with (0x00002EE2).
      std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
      return text::utf16_to_utf8(std::u16string(w.begin(), w.end())) + " (" + hex + ")";
    }
    if (msg) LocalFree(msg);
  }
  // Reached for codes outside the WinHTTP range and for those the module has no text for.
  return windows::win32_error_text(code);
}

std::string last_winhttp_error() { return winhttp_error_text(GetLastError()); }

// Owns one WinHTTP handle and closes it exactly once: copying is deleted, which rules out moving
// as well.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// The total time-out as a deadline: before each blocking call the request's
// time-outs are set to the time left, so no call outlasts it.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds total) : end_(std::chrono::steady_clock::now() + total) {}
  // False once the time is up.
  bool arm(HINTERNET request) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    // Zero must not reach WinHttpSetTimeouts, which takes it to mean no time-out. The cast
    // truncates, so 0.4 ms left already counts as used up.
    if (left <= 0) return false;
    const int ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    return WinHttpSetTimeouts(request, ms, ms, ms, ms) != FALSE;
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Reads the header as text, because WinHTTP's plain number flag yields only 32 bits and would not
// carry a length of 4 GiB or more. A missing, oversized or non-numeric value gives nullopt.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  wchar_t buf[32];
  DWORD size = sizeof buf;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buf, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  const std::wstring w(buf, size / sizeof(wchar_t));
  if (w.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const wchar_t c : w) {
    // The bound is tested before multiplying: the largest v let through, 1844674407370955160,
    // times 10 plus 9 still fits in 64 bits.
    if (c < L'0' || c > L'9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return v;
}

std::optional<std::wstring> header_text(HINTERNET request, DWORD which) {
  DWORD size = 0;
  // This call is meant to fail: without a buffer it only reports the bytes needed, terminator
  // included. An absent header fails with another error and gives nullopt below.
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring w(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, w.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // On success size no longer counts the terminator. The value /a needs 6 bytes at first, then
  // reports 4, so w shrinks from three characters to two.
  w.resize(size / sizeof(wchar_t));
  return w;
}

// A Location value made absolute against the address that answered it.
std::optional<std::wstring> resolve_reference(const std::wstring& base, const std::wstring& reference) {
  // UrlCombineW counts in characters, not bytes. Most addresses fit the first buffer; a longer one
  // costs a second call.
  DWORD size = 2048;
  std::wstring out(size, L'\0');
  HRESULT hr = UrlCombineW(base.c_str(), reference.c_str(), out.data(), &size, 0);
  if (hr == E_POINTER) {  // size now holds the length needed, its terminator included
    out.assign(size, L'\0');
    hr = UrlCombineW(base.c_str(), reference.c_str(), out.data(), &size, 0);
  }
  if (hr != S_OK) return std::nullopt;
  // After success size is the length without the terminator, so this trims the unused rest of the
  // buffer.
  out.resize(size);
  return out;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HINTERNET session, HttpClientOptions options) : session_(session), options_(std::move(options)) {}

  std::expected<void, HttpFailure> get(const std::string& url, std::span<const HttpHeader> headers,
                                       HttpResponseSink& sink) override {
    using Stage = HttpFailure::Stage;
    std::wstring extra_headers;
    for (const HttpHeader& h : headers) extra_headers += widen(h.name) + L": " + widen(h.value) + L"\r\n";
    // Redirects are followed here rather than by WinHTTP, so each address is
    // checked before it is contacted. They stay on HTTPS once the request
    // started there; the total time-out spans all of them.
    const Deadline deadline(options_.total_timeout);
    // A view's substr accepts a text shorter than six characters, which then simply compares
    // unequal.
    const bool secure = text::iequals_ascii(std::string_view(url).substr(0, 6), "https:");
    std::wstring current = widen(url);
    for (int redirects = 0;; ++redirects) {
      std::optional<std::wstring> next;
      auto once = request(current, extra_headers, deadline, sink, next);
      // Three outcomes: a failure, an answer already given to the sink (next is empty), or a
      // redirect to follow.
      if (!once || !next) return once;
      // Counts redirects already followed: ten are followed, so at most eleven requests go out,
      // and a redirect in the eleventh answer is the error.
      if (redirects == kMaxRedirects) {
        return std::unexpected(HttpFailure{Stage::Request, winhttp_error_text(ERROR_WINHTTP_REDIRECT_FAILED)});
      }
      current = std::move(*next);
      const std::string target = text::utf16_to_utf8(std::u16string(current.begin(), current.end()));
      const bool https = text::iequals_ascii(std::string_view(target).substr(0, 6), "https:");
      const bool http = text::iequals_ascii(std::string_view(target).substr(0, 5), "http:");
      // HTTPS passes in either case, plain HTTP only if the first address was not HTTPS, and other
      // schemes such as ftp never.
      if (!https && (secure || !http)) {
        return std::unexpected(HttpFailure{Stage::Request, "redirect to a disallowed scheme: " + target});
      }
      if (options_.check_redirect) {
        // The check may hand back a different address, and that is the one contacted next. An
        // error from it ends the whole get.
        auto judged = options_.check_redirect(target);
        if (!judged) return std::unexpected(HttpFailure{Stage::Request, std::move(judged.error())});
        current = widen(*judged);
      }
    }
  }

 private:
  static constexpr int kMaxRedirects = 10;

  // One request of `url`. A redirect answer gives the absolute address it
  // leads to in `redirect`, and nothing of it reaches the sink.
  std::expected<void, HttpFailure> request(const std::wstring& wurl, const std::wstring& extra_headers,
                                           const Deadline& deadline, HttpResponseSink& sink,
                                           std::optional<std::wstring>& redirect) {
    using Stage = HttpFailure::Stage;
    const auto fail = [](Stage stage, std::string text) { return std::unexpected(HttpFailure{stage, std::move(text)}); };

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into wurl instead of
    // copying. The parts are therefore not null-terminated and must be read with their lengths.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) return fail(Stage::Request, last_winhttp_error());
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return fail(Stage::Request, "unsupported URL scheme");
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The fragment stays with the client.
    std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The extra part holds query and fragment together: ?q=1#top is cut to ?q=1.
    if (auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
    target += extra;
    // An address that names only a host has an empty path, but the request line needs at least a
    // slash.
    if (target.empty()) target = L"/";

    // No traffic happens yet; WinHttpSendRequest connects. This handle is declared before the
    // request's, so it is closed after it.
    Handle connect(WinHttpConnect(session_.h, host.c_str(), parts.nPort, 0));
    if (!connect.h) return fail(Stage::Request, last_winhttp_error());
    // The secure flag has to follow the scheme, since WinHTTP does not derive TLS from the port
    // number.
    Handle request(WinHttpOpenRequest(connect.h, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) return fail(Stage::Request, last_winhttp_error());
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // With its default policy WinHTTP would follow redirects itself, and the status test further
    // down would not see them.
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    const auto failure = [&](Stage stage) {
      // The last error is read first, before building the text can change it. A failed call that
      // left no code is reported as a time-out rather than as success.
      const DWORD code = GetLastError();
      return fail(stage, winhttp_error_text(code == 0 ? ERROR_WINHTTP_TIMEOUT : code));
    };
    const auto timed_out = [&](Stage stage) { return fail(stage, winhttp_error_text(ERROR_WINHTTP_TIMEOUT)); };

    if (!deadline.arm(request.h)) return timed_out(Stage::Request);
    if (!WinHttpSendRequest(request.h, extra_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra_headers.c_str(),
                            static_cast<DWORD>(extra_headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return failure(Stage::Request);
    }
    if (!deadline.arm(request.h)) return timed_out(Stage::Request);
    if (!WinHttpReceiveResponse(request.h, nullptr)) return failure(Stage::Request);
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return failure(Stage::Request);
    }
    // 304 answers a conditional request and leads nowhere, so it goes to the sink. So does a 3xx
    // answer without a Location header.
    if (status >= 300 && status < 400 && status != 304) {
      if (auto location = header_text(request.h, WINHTTP_QUERY_LOCATION)) {
        auto absolute = resolve_reference(wurl, *location);
        if (!absolute) return fail(Stage::Request, "redirect without a usable Location");
        redirect = std::move(*absolute);
        return {};
      }
    }
    HttpResponseHead head;
    head.status = static_cast<std::uint16_t>(status);
    head.content_length = content_length(request.h);
    // A sink that declines the head ends the request as a success, with the body left unread.
    if (!sink.on_head(head)) return {};

    // Each chunk is what has arrived: ask how much is there, then read it.
    std::vector<char> buf;
    for (;;) {
      if (!deadline.arm(request.h)) return timed_out(Stage::Body);
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.h, &available)) return failure(Stage::Body);
      // Zero bytes available means the body has ended, not that more data is still on its way.
      if (available == 0) break;
      // Caps the buffer at 1 MiB. What does not fit stays with WinHTTP and is reported in the next
      // turn, so 3 MiB takes at least three.
      buf.resize(std::min<DWORD>(available, 1u << 20));
      DWORD n = 0;
      if (!WinHttpReadData(request.h, buf.data(), static_cast<DWORD>(buf.size()), &n)) return failure(Stage::Body);
      if (n == 0) break;
      // The view points into buf, which the next turn overwrites, so it is valid only during this
      // call. The separate stage tells a refusal by the sink from a network failure.
      if (auto ok = sink.on_chunk(std::string_view(buf.data(), n)); !ok) {
        return fail(Stage::Sink, std::move(ok.error()));
      }
    }
    return {};
  }

  Handle session_;
  HttpClientOptions options_;
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client(const HttpClientOptions& options) {
  const std::wstring agent = widen(options.user_agent);
  // The system's proxy settings where the system offers them (8.1 and
  // later), else the WinHTTP default.
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!session) return std::unexpected(last_winhttp_error());
  const int ms = static_cast<int>(options.total_timeout.count());
  // These are the session's defaults; each request replaces them with the time left when its
  // deadline is armed.
  WinHttpSetTimeouts(session, ms, ms, ms, ms);
  return std::make_unique<WinHttpClient>(session, options);
}

}  // namespace pelvorn::platform
