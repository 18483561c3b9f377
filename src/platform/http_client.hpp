#pragma once
// A small HTTP(S) client for one GET at a time with the body streamed to the
// caller: libcurl on Linux, WinHTTP on Windows. Redirects are followed (at
// most 10, never from HTTPS to plain HTTP); TLS certificates are checked
// against the system's trust store.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelvorn::platform {

struct HttpClientOptions {
  // Covers everything: name resolution, connecting, TLS, redirects, the
  // response head and reading the whole body.
  std::chrono::milliseconds total_timeout{30'000};
  std::string user_agent{};
  // Asked before each redirect is followed, with the absolute address it
  // leads to as this client reads the Location. It answers the address to
  // request instead, which is then requested exactly as given (the checker's
  // own serialization of what it judged, so the two readers cannot differ on
  // where it leads), or a refusal (the transfer then fails at the Request
  // stage with that text, and no address is contacted). Without it every
  // redirect the rules above allow is followed.
  std::function<std::expected<std::string, std::string>(const std::string& url)> check_redirect{};
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// The final response's status and announced body length (after redirects).
struct HttpResponseHead {
  std::uint16_t status = 0;
  // Content-Length; none when the response announces no length.
  std::optional<std::uint64_t> content_length;
};

// Receives one response.
class HttpResponseSink {
 public:
  virtual ~HttpResponseSink() = default;
  // Called once, when the final response's head has arrived. False stops
  // the transfer there: no body is read and `get` succeeds.
  virtual bool on_head(const HttpResponseHead& head) = 0;
  // One chunk of the body, in the sizes the client receives them. An error
  // stops the transfer; `get` gives it back unchanged as a Sink failure.
  virtual std::expected<void, std::string> on_chunk(std::string_view bytes) = 0;
};

struct HttpFailure {
  enum class Stage {
    Request,  // the request could not be sent or no response head arrived
    Body,     // the head arrived, reading the body failed
    Sink,     // the sink refused a chunk
  };
  Stage stage = Stage::Request;
  // The client's description (or the sink's text, unchanged).
  std::string text;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One GET of `url` with the extra request headers. Success means the
  // sink saw the head and either stopped or received the whole body.
  virtual std::expected<void, HttpFailure> get(const std::string& url, std::span<const HttpHeader> headers,
                                               HttpResponseSink& sink) = 0;
};

// A new client of the system's HTTP stack; the error is the stack's text.
std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client(const HttpClientOptions& options);

}  // namespace pelvorn::platform
