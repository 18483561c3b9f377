/*
 * Checks the geo lookup from the raw HTTP exchange up to the parsed result. The exchange tests
 * script a loopback server whose answers are used up in order, one per request, so the order of
 * the calls must match the list. The parser tests then feed bodies straight to the parsing
 * functions, where a bad optional field drops just that field, while a bad address or broken JSON
 * gives no result at all. Last come the tables that map country codes to names and continents.
 */
#include "netinfo/geo_lookup.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"

namespace pelvorn::netinfo {
namespace {

using pelvorn::testing::LoopbackServer;

GeoEndpoint at(const LoopbackServer& server) {
  return GeoEndpoint{"127.0.0.1", server.port(), std::chrono::milliseconds(4000)};
}

// Ends with the empty line that separates headers from body, so whatever a test appends is the
// body.
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

TEST(GeoHttpGet, SendsTheFourRequestLinesAndReturnsTheTrimmedBody) {
  LoopbackServer server({kOk + "  203.0.113.7\r\n"});
  EXPECT_EQ(geo_http_get(at(server), "/ip", kWanIpLimit), "203.0.113.7");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /ip HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                                        "User-Agent: Pelvorn/0.1\r\nConnection: close\r\n\r\n"});
}

TEST(GeoHttpGet, BodyEndsAtTheNextSeparatorAndInvalidUtf8IsReplaced) {
  // The literal is split after \xff because a hex escape takes as many hex digits as follow, and b
  // is one. The first answer holds a second empty line, which ends the body at first.
  LoopbackServer server({kOk + "first\r\n\r\nsecond", kOk + "a\xff" "b", kOk, "HTTP/1.0 500 Oops\r\n\r\nerror page"});
  EXPECT_EQ(geo_http_get(at(server), "/ip", kWanIpLimit), "first");
  EXPECT_EQ(geo_http_get(at(server), "/ip", kWanIpLimit), "a\uFFFD" "b");
  EXPECT_EQ(geo_http_get(at(server), "/ip", kWanIpLimit), "");  // empty body is still a body
  EXPECT_EQ(geo_http_get(at(server), "/ip", kWanIpLimit), "error page") << "the status is not looked at";
}

TEST(GeoHttpGet, FailsWithoutSeparatorOrConnection) {
  // A single line break stands before abc, so there is no empty line and no body can be found.
  LoopbackServer server({"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nabc"});
  EXPECT_EQ(geo_http_get(at(server), "/ip", kWanIpLimit), std::nullopt);
  const GeoEndpoint refused{"127.0.0.1", LoopbackServer::unused_port(), std::chrono::milliseconds(4000)};
  EXPECT_EQ(geo_http_get(refused, "/ip", kWanIpLimit), std::nullopt);
}

TEST(GeoHttpGet, StopsReadingOnceTheAnswerExceedsTheLimit) {
  LoopbackServer server({kOk + std::string(20000, 'x')});
  const auto body = geo_http_get(at(server), "/ip", kWanIpLimit);
  ASSERT_TRUE(body);
  // More than the limit was read, plus at most one 512-byte piece.
  EXPECT_GT(body->size() + kOk.size(), kWanIpLimit);
  // The limit covers the whole answer, headers included, so their size is added back to that of
  // the body.
  EXPECT_LE(body->size() + kOk.size(), kWanIpLimit + 512);
}

// A service that trickles its answer (a byte well within each read's
// time-out) is given up on at the exchange's deadline instead of being read
// for as long as it keeps sending.
TEST(GeoHttpGet, AnAnswerThatTricklesInIsGivenUpOnAtTheDeadline) {
  LoopbackServer server({kOk + "203.0.113.7\r\n"});
  // The answer is 45 bytes of headers and 13 of body; 58 bytes at 200 ms each make 11.6 s.
  server.trickle(std::chrono::milliseconds(200));  // the whole answer would take some 12 s
  GeoEndpoint endpoint = at(server);
  // About three bytes have arrived after 600 ms, so the exchange ends inside the status line,
  // without a body.
  endpoint.deadline = std::chrono::milliseconds(600);
  EXPECT_EQ(geo_http_get(endpoint, "/ip", kWanIpLimit), std::nullopt);
  // Giving up does not lead to a second attempt.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FetchGeoInfo, ReadsTheJsonAnswer) {
  LoopbackServer server({kOk + R"({"ip":"203.0.113.7","city":"London","region":"England",)"
                               R"("country":"gb","loc":"51.5,-0.12","org":"AS1 Example"})"});
  const auto lookup = fetch_geo_info(at(server));
  ASSERT_TRUE(lookup);
  // The lower-case gb becomes GB, and both the country name and the continent are derived from it.
  // loc is split at the comma into latitude and longitude; org is not part of the result.
  EXPECT_EQ(*lookup, (GeoLookup{"203.0.113.7", "London", "England", "United Kingdom", "GB", "Europe", 51.5, -0.12}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /json HTTP/1.0\r\n"));
}

TEST(FetchGeoInfo, ErrorPageAndAnswerCutByTheLimitGiveNothing) {
  // The body runs past the limit, so the part that was read lacks the closing quote and brace and
  // does not parse. The 404 page fails for its content, as HTML is not JSON.
  const std::string cut = kOk + R"({"ip":"203.0.113.7","org":")" + std::string(6000, 'x') + R"("})";
  LoopbackServer server({"HTTP/1.0 404 Not Found\r\n\r\n<html>not here</html>", cut});
  EXPECT_EQ(fetch_geo_info(at(server)), std::nullopt);
  EXPECT_EQ(fetch_geo_info(at(server)), std::nullopt);
}

TEST(FetchWanIp, TakesTheFirstLineWhenItIsAStrictIpv4Address) {
  // The second answer is a valid IPv6 address and is still refused: this lookup takes IPv4 only,
  // whereas the ip member of the JSON answer may be IPv6. The third fails on the leading zero in
  // 07.
  LoopbackServer server({kOk + "203.0.113.7\r\nsecond line", kOk + "2001:db8::1\n", kOk + "203.0.113.07\n"});
  EXPECT_EQ(fetch_wan_ip(at(server)), (GeoLookup{.wan_ip = "203.0.113.7"}));
  EXPECT_EQ(fetch_wan_ip(at(server)), std::nullopt);
  EXPECT_EQ(fetch_wan_ip(at(server)), std::nullopt);
}

TEST(StrictIpv4, AcceptsOnlyPlainDottedDecimal) {
  // Exactly four parts from 0 to 255 pass. Leading zeros, signs, blanks and empty parts are
  // refused, though more lenient parsers accept some of them.
  const std::pair<const char*, bool> cases[] = {
      {"203.0.113.7", true},   {"0.0.0.0", true},       {"255.255.255.255", true}, {"203.0.113.07", false},
      {"256.1.1.1", false},    {"1.2.3", false},        {"1.2.3.4.5", false},      {"+1.2.3.4", false},
      {"1.2.3.4 ", false},     {"1..3.4", false},       {"0001.2.3.4", false},     {"", false},
      {"2001:db8::1", false},  {"1.2.3.-4", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_strict_ipv4(text), ok) << text;
}

TEST(ParseWanIpBody, FirstLineTrimmedWithCarriageReturnDropped) {
  // Cutting at the newline leaves the address with blanks and a carriage return around it, which
  // trimming removes.
  EXPECT_EQ(parse_wan_ip_body(" 198.51.100.2 \r\nx"), (GeoLookup{.wan_ip = "198.51.100.2"}));
  EXPECT_EQ(parse_wan_ip_body(""), std::nullopt);
  // The first line is empty here, and the address on the second line is not tried.
  EXPECT_EQ(parse_wan_ip_body("\n198.51.100.2"), std::nullopt);
}

// name becomes the suffix of the test's name, so it must be unique and hold just letters, digits
// and underscores. An expected value of nullopt means that the whole body is refused, unlike a
// lookup that holds nothing but the address.
struct GeoCase {
  const char* name;
  std::string body;
  std::optional<GeoLookup> expected;
};

class ParseGeoBody : public ::testing::TestWithParam<GeoCase> {};

TEST_P(ParseGeoBody, FollowsTheFieldRules) { EXPECT_EQ(parse_geo_body(GetParam().body), GetParam().expected); }

// The members left out stay empty and take part in the comparison, so a field that should have
// been dropped makes the case fail.
GeoLookup ip_only(std::string ip) { return GeoLookup{.wan_ip = std::move(ip)}; }

// code is the upper-case form expected in the result. For a code without a listed name, name is
// the code itself, as with XY and AQ in the cases.
GeoLookup with_country(const char* code, std::optional<std::string> name, std::optional<std::string> continent) {
  GeoLookup g = ip_only("203.0.113.7");
  g.country_code = code;
  g.country = std::move(name);
  g.continent = std::move(continent);
  return g;
}

// Sets both coordinates, as the parser keeps them as a pair: with 91.0,10.0 the valid longitude is
// dropped too. The bounds themselves are allowed, so 90 and -180 pass while 181.0 does not.
GeoLookup with_loc(double lat, double lon) {
  GeoLookup g = ip_only("203.0.113.7");
  g.latitude = lat;
  g.longitude = lon;
  return g;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseGeoBody,
    ::testing::Values(
        GeoCase{"unlisted_code", R"({"ip":"203.0.113.7","country":"XY"})", with_country("XY", "XY", std::nullopt)},
        GeoCase{"listed_code_lower_case", R"({"ip":"203.0.113.7","country":"pe"})",
                with_country("PE", "Peru", "South America")},
        GeoCase{"three_letters", R"({"ip":"203.0.113.7","country":"USA"})", ip_only("203.0.113.7")},
        GeoCase{"code_trimmed", R"({"ip":"203.0.113.7","country":" us "})",
                with_country("US", "United States", "North America")},
        GeoCase{"listed_continent_only", R"({"ip":"203.0.113.7","country":"AQ"})",
                with_country("AQ", "AQ", "Antarctica")},
        GeoCase{"latitude_out_of_range", R"({"ip":"203.0.113.7","loc":"91.0,10.0"})", ip_only("203.0.113.7")},
        GeoCase{"longitude_out_of_range", R"({"ip":"203.0.113.7","loc":"10.0,181.0"})", ip_only("203.0.113.7")},
        GeoCase{"not_a_number", R"({"ip":"203.0.113.7","loc":"abc,1"})", ip_only("203.0.113.7")},
        GeoCase{"no_comma", R"({"ip":"203.0.113.7","loc":"10.0"})", ip_only("203.0.113.7")},
        GeoCase{"nan", R"({"ip":"203.0.113.7","loc":"nan,1"})", ip_only("203.0.113.7")},
        GeoCase{"third_piece_ignored", R"({"ip":"203.0.113.7","loc":" 90 , -180 ,junk"})", with_loc(90, -180)},
        GeoCase{"plus_sign", R"({"ip":"203.0.113.7","loc":"+1.5,2"})", with_loc(1.5, 2)},
        GeoCase{"blank_city", R"({"ip":"203.0.113.7","city":"   ","region":" Ontario "})",
                [] {
                  // A city of blanks is empty once trimmed and counts as absent, while the region
                  // is kept without its blanks.
                  GeoLookup g = ip_only("203.0.113.7");
                  g.region = "Ontario";
                  return g;
                }()},
        GeoCase{"non_string_members_missing", R"({"ip":"203.0.113.7","city":7,"loc":[1,2],"country":null})",
                ip_only("203.0.113.7")},
        GeoCase{"ipv6_and_trimmed_ip", R"({"ip":" 2001:db8::1 "})", ip_only("2001:db8::1")},
        GeoCase{"ip_missing", R"({"city":"London"})", std::nullopt},
        GeoCase{"ip_not_a_string", R"({"ip":2030113})", std::nullopt},
        GeoCase{"ip_not_an_address", R"({"ip":"203.0.113.07"})", std::nullopt},
        GeoCase{"not_an_object", R"(["203.0.113.7"])", std::nullopt},
        GeoCase{"trailing_text", R"({"ip":"203.0.113.7"} x)", std::nullopt},
        GeoCase{"trailing_blanks", "{\"ip\":\"203.0.113.7\"} \n", ip_only("203.0.113.7")},
        GeoCase{"cut_json", R"({"ip":"203.0.113.7","city":"Lon)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The name and continent tables are separate and need not list the same codes: XK has a continent
// but no name. Codes of another length, such as GBR, match nothing.
TEST(CodeTables, MatchTwoLetterCodesCaseInsensitively) {
  EXPECT_EQ(country_name_for_code("gb"), "United Kingdom");
  EXPECT_EQ(country_name_for_code("AE"), "United Arab Emirates");
  EXPECT_EQ(country_name_for_code("ZA"), "South Africa");
  EXPECT_EQ(country_name_for_code("XK"), std::nullopt);
  EXPECT_EQ(country_name_for_code("GBR"), std::nullopt);
  EXPECT_EQ(continent_for_code("xk"), "Europe");
  EXPECT_EQ(continent_for_code("WS"), "Oceania");
  EXPECT_EQ(continent_for_code("ZW"), "Africa");
  EXPECT_EQ(continent_for_code("BB"), "North America");
  EXPECT_EQ(continent_for_code("ZZ"), std::nullopt);
}

}  // namespace
}  // namespace pelvorn::netinfo
