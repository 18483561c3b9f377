/*
 * Drives the HTTP client against loopback servers that send scripted raw replies in order and
 * record the requests they got. The client hands the final response's head to a sink and then its
 * body in chunks, and the sink's answers steer the transfer. Redirects are followed without
 * showing them to the sink, subject to an optional rule of the caller. Failures are told apart by
 * stage: Request when no head was delivered, Body when the transfer broke after it, Sink when the
 * sink refused a chunk.
 */
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace pelvorn::platform {
namespace {

using pelvorn::testing::LoopbackServer;

// Records what the client delivers; may stop at the head or refuse a chunk.
class RecordingSink final : public HttpResponseSink {
 public:
  // Answering false ends the transfer before any chunk, but get still succeeds, so a caller has to
  // look at the status itself.
  bool on_head(const HttpResponseHead& h) override {
    ++heads;
    head = h;
    return h.status >= 200 && h.status <= 299;
  }
  std::expected<void, std::string> on_chunk(std::string_view bytes) override {
    // Refuses before storing anything, so body and chunks count accepted bytes only.
    if (refuse_chunks) return std::unexpected(std::string("disk full"));
    // Appends because a long body may arrive in several pieces, cut at places the sink cannot
    // predict.
    body.append(bytes);
    ++chunks;
    return {};
  }
  int heads = 0;
  int chunks = 0;
  HttpResponseHead head;
  std::string body;
  bool refuse_chunks = false;
};

std::unique_ptr<HttpClient> client(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto c = make_http_client({.total_timeout = timeout, .user_agent = "Pelvorn/9.8.7"});
  EXPECT_TRUE(c) << c.error();
  return std::move(*c);
}

// Has no trailing slash: callers add the path, and a prefix test against an origin must add the
// slash itself.
std::string base(const LoopbackServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); }

TEST(HttpClient, SendsTheRequestAndStreamsTheBodyInEveryFraming) {
  const std::string big(200'000, 'x');
  struct Case {
    std::string reply;
    std::optional<std::uint64_t> length;
    std::string body;
  };
  // The end of the body is found by length, by the closing of the connection, or by chunk sizes: 3
  // bytes "abc" and 2 bytes "de" give "abcde". Without a Content-Length the length is absent,
  // which differs from the known length 0 of the last case.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 5, "hello"},
      {"HTTP/1.1 201 Created\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, big.size(), big},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", std::nullopt, "to the end"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", std::nullopt, "abcde"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    LoopbackServer server({c.reply});
    RecordingSink sink;
    const HttpHeader headers[] = {{"Cache-Control", "no-cache"}};
    // The temporary client lives to the end of this statement, which is enough because get returns
    // only when the transfer is over.
    auto got = client()->get(base(server) + "/dir/version.json?x=1", headers, sink);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(sink.heads, 1);
    EXPECT_EQ(sink.head.content_length, c.length);
    EXPECT_EQ(sink.body.size(), c.body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200,000 characters; the size
    // check before it gives a readable figure.
    EXPECT_TRUE(sink.body == c.body);
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(request.rfind("GET /dir/version.json?x=1 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("User-Agent: Pelvorn/9.8.7\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("Cache-Control: no-cache\r\n"), std::string::npos) << request;
  }
}

TEST(HttpClient, FollowsRedirectsAndShowsOnlyTheFinalResponse) {
  // The first redirect has a body of its own, "nop", which must not reach the sink.
  LoopbackServer server({"HTTP/1.1 302 Found\r\nLocation: /second\r\nContent-Length: 3\r\n\r\nnop",
                         "HTTP/1.1 301 Moved Permanently\r\nLocation: /third.exe\r\nContent-Length: 0\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nDONE"});
  RecordingSink sink;
  ASSERT_TRUE(client()->get(base(server) + "/first", {}, sink));
  EXPECT_EQ(sink.heads, 1);
  EXPECT_EQ(sink.head.status, 200);
  EXPECT_EQ(sink.body, "DONE");
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[2].rfind("GET /third.exe ", 0), 0u);
}

// A redirect's own body is not read to its end: one that announces a
// gigabyte and sends without end is still followed at once.
TEST(HttpClient, ARedirectsEndlessBodyIsNotWaitedFor) {
  // Sends 1 MiB of the announced 1,000,000,000 bytes, so the rest never comes.
  const std::string endless = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 1000000000\r\n\r\n" +
                              std::string(1 << 20, 'r');
  // The connection stays open, so the client cannot take a close for the end of the redirect's
  // body.
  LoopbackServer server({endless, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nDONE"}, /*hold_connections=*/true);
  RecordingSink sink;
  // A client that waited for the rest would run into this limit and fail, instead of reaching the
  // second reply.
  auto got = client(std::chrono::seconds(60))->get(base(server) + "/first", {}, sink);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(sink.head.status, 200);
  EXPECT_EQ(sink.body, "DONE");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].rfind("GET /next ", 0), 0u);
}

// The caller's rule sees every redirect as an absolute address before it is
// followed; a refused one is never contacted.
TEST(HttpClient, ARedirectTheCallerRefusesIsNeverContacted) {
  LoopbackServer elsewhere({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL"});
  LoopbackServer origin({"HTTP/1.1 302 Found\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n",
                         "HTTP/1.1 302 Found\r\nLocation: " + base(elsewhere) + "/setup.exe\r\nContent-Length: 0\r\n\r\n"});
  std::vector<std::string> asked;
  auto c = make_http_client({.total_timeout = std::chrono::seconds(20),
                             .user_agent = "Pelvorn/9.8.7",
                             .check_redirect = [&](const std::string& url) -> std::expected<std::string, std::string> {
                               asked.push_back(url);
                               // The slash closes the port number: without it, an origin on port
                               // 5000 would also match an address on port 50001.
                               if (url.starts_with(base(origin) + "/")) return url;
                               return std::unexpected("not on the origin: " + url);
                             }});
  ASSERT_TRUE(c) << c.error();
  RecordingSink sink;
  auto got = (*c)->get(base(origin) + "/first", {}, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, HttpFailure::Stage::Request);
  // The rule's own text comes back unchanged as the error.
  EXPECT_EQ(got.error().text, "not on the origin: " + base(elsewhere) + "/setup.exe");
  // The relative Location reaches the rule already resolved against the origin.
  EXPECT_EQ(asked, (std::vector<std::string>{base(origin) + "/second", base(elsewhere) + "/setup.exe"}));
  EXPECT_EQ(sink.heads, 0);
  EXPECT_EQ(origin.requests().size(), 2u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// What the client requests after a redirect is the address the caller's
// rule answered, never the Location as the client itself reads it. A
// backslash before "@" is where readers part: to the URL Standard it is a
// slash (the address stays on 127.0.0.1:80, its path "/@..."), to RFC 3986
// part of a user name, the host being the one after "@".
TEST(HttpClient, ARedirectRequestsTheAddressTheCallerJudged) {
  LoopbackServer elsewhere({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL"});
  // The escape puts a single backslash on the wire. The port after "@" is the other server's, so a
  // client that takes that part as the host would connect there.
  const std::string location = "http://127.0.0.1\\@127.0.0.1:" + std::to_string(elsewhere.port()) + "/x";
  LoopbackServer origin({"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nGOOD"});
  std::vector<std::string> asked;
  auto c = make_http_client({.total_timeout = std::chrono::seconds(20),
                             .user_agent = "Pelvorn/9.8.7",
                             .check_redirect = [&](const std::string& url) -> std::expected<std::string, std::string> {
                               asked.push_back(url);
                               // Answers with an address unlike the one asked about, so the
                               // origin's second request shows which of the two was used.
                               return base(origin) + "/judged";
                             }});
  ASSERT_TRUE(c) << c.error();
  RecordingSink sink;
  auto got = (*c)->get(base(origin) + "/first", {}, sink);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(sink.body, "GOOD");
  ASSERT_EQ(asked.size(), 1u);
  // How this platform's client reads the backslash (curl keeps it, so the
  // text names the other server); in the test's XML report.
  RecordProperty("judged", asked[0]);
  // Counts connections, not requests, to catch a client that connects early and then sends
  // nothing.
  EXPECT_EQ(elsewhere.connections(), 0u) << "asked about " << asked[0];
  ASSERT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(origin.requests()[1].rfind("GET /judged HTTP/1.1\r\n", 0), 0u) << origin.requests()[1];
}

TEST(HttpClient, AStatusTheSinkRefusesEndsTheTransferWithoutItsBody) {
  LoopbackServer server({"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!"});
  RecordingSink sink;
  // A 404 is not a failure of get: the sink declined the body, and the transfer ended as it asked.
  ASSERT_TRUE(client()->get(base(server) + "/x", {}, sink));
  EXPECT_EQ(sink.head.status, 404);
  EXPECT_EQ(sink.chunks, 0);
}

using Stage = HttpFailure::Stage;

// Wine's WinHTTP never returns from a synchronous request whose server
// stays silent, whatever the time-outs; Windows honours them.
bool silent_servers_hang_the_client() {
#ifdef _WIN32
  // Wine's ntdll exports this function and Windows' does not. The module is loaded in every
  // Windows process, so the handle needs no loading or release.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

TEST(HttpClientFailure, NoServerIsARequestFailure) {
  RecordingSink sink;
  auto got = client()->get("http://127.0.0.1:" + std::to_string(LoopbackServer::unused_port()) + "/", {}, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::Request);
  // The wording comes from the platform's client, so the test asks only that there is some.
  EXPECT_FALSE(got.error().text.empty());
  EXPECT_EQ(sink.heads, 0);
}

TEST(HttpClientFailure, NoAnswerWithinTheTotalTimeIsARequestFailure) {
  if (silent_servers_hang_the_client()) GTEST_SKIP() << "wine's WinHTTP ignores the time-outs";
  // An empty reply on a held connection: the server accepts and then stays silent.
  LoopbackServer silent({""}, true);
  RecordingSink sink;
  auto got = client(std::chrono::milliseconds(300))->get(base(silent) + "/", {}, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::Request);
  EXPECT_EQ(sink.heads, 0);
}

TEST(HttpClientFailure, ABodyThatStallsPastTheTotalTimeIsABodyFailure) {
  if (silent_servers_hang_the_client()) GTEST_SKIP() << "wine's WinHTTP ignores the time-outs";
  // Three of ten announced bytes arrive, then nothing, with the connection still open.
  LoopbackServer stalls({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true);
  RecordingSink sink;
  auto got = client(std::chrono::milliseconds(300))->get(base(stalls) + "/", {}, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::Body);
  EXPECT_EQ(sink.head.content_length, 10u);
  // Bytes delivered before the failure stay in the sink, so a caller must not take what it holds
  // for a whole body.
  EXPECT_EQ(sink.body, "abc");
}

TEST(HttpClientFailure, TheSinksRefusalComesBackUnchanged) {
  LoopbackServer server({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"});
  RecordingSink sink;
  sink.refuse_chunks = true;
  auto got = client()->get(base(server) + "/", {}, sink);
  ASSERT_FALSE(got);
  // A stage of its own keeps the caller's refusal, such as a full disk, apart from a broken
  // transfer.
  EXPECT_EQ(got.error().stage, Stage::Sink);
  EXPECT_EQ(got.error().text, "disk full");
}

TEST(HttpClientFailure, ElevenRedirectsAreOneTooMany) {
  // Eleven replies cover the first request and ten followed redirects; the reply to the last of
  // these is the eleventh redirect.
  std::vector<std::string> replies(11, "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
  LoopbackServer loop(replies);
  RecordingSink sink;
  auto got = client()->get(base(loop) + "/", {}, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::Request);
  EXPECT_EQ(sink.heads, 0);
}

}  // namespace
}  // namespace pelvorn::platform
