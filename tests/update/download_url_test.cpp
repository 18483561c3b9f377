#include <gtest/gtest.h>

#include "update/updater.hpp"
#include "update/url.hpp"

namespace pelvorn::update {
namespace {

constexpr std::string_view kHost = "updates.example.com";

TEST(CheckDownloadUrl, AcceptsTheUpdateHostAndGivesTheParsedAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://updates.example.com/Pelvorn-1.0.exe", "https://updates.example.com/Pelvorn-1.0.exe"},
      {"  HTTPS://Updates.Example.COM/a/b/../Setup.EXE \n", "https://updates.example.com/a/Setup.EXE"},
      {"https://www.updates.example.com/s.exe?x=1#top", "https://www.updates.example.com/s.exe?x=1#top"},
      {"https://updates.example.com:443/s.exe", "https://updates.example.com/s.exe"},
      {"https://updates.example.com:8443/s.exe", "https://updates.example.com:8443/s.exe"},
      {"https://user:pw@updates.example.com/s.exe", "https://user:pw@updates.example.com/s.exe"},
      {"https:\\\\updates.example.com\\dl\\.\\s.exe", "https://updates.example.com/dl/s.exe"},
      {"https://updates.example.com/my setup.exe", "https://updates.example.com/my%20setup.exe"},
      {"https://updates%2Eexample.com/s.exe", "https://updates.example.com/s.exe"},
      // A backslash ends the authority: what follows is path.
      {"https://updates.example.com\\@evil.net/s.exe", "https://updates.example.com/@evil.net/s.exe"},
  };
  for (const auto& [text, href] : cases) {
    auto got = check_download_url(text, kHost);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, href) << text;
  }
}

TEST(CheckDownloadUrl, RefusesByTheFirstRuleThatFails) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://updates.example.com/s.exe", "download must be https"},
      {"ftp://updates.example.com/s.exe", "download must be https"},
      {"mailto:x@updates.example.com", "download must be https"},
      {"http://[oops/s.exe", "bad download url: invalid IPv6 address"},
      {"updates.example.com/s.exe", "bad download url: relative URL without a base"},
      {"", "bad download url: relative URL without a base"},
      {"https://", "bad download url: empty host"},
      {"https://updates.example.com:99999/s.exe", "bad download url: invalid port number"},
      {"https://updates.example.com:44x/s.exe", "bad download url: invalid port number"},
      {"https://upd ates.example.com/s.exe", "bad download url: invalid domain character"},
      {"https://1.2.3.256/s.exe", "bad download url: invalid IPv4 address"},
      {"https://\xef\xbd\x95pdates.example.com/s.exe",
       "bad download url: international domain names are not supported"},
      {"https://evil-updates.example.com/s.exe", "download host not allowed: evil-updates.example.com"},
      {"https://updates.example.com.evil.net/s.exe", "download host not allowed: updates.example.com.evil.net"},
      {"https://www2.updates.example.com/s.exe", "download host not allowed: www2.updates.example.com"},
      {"https://www.www.updates.example.com/s.exe", "download host not allowed: www.www.updates.example.com"},
      {"https://evil.net/updates.example.com/s.exe", "download host not allowed: evil.net"},
      {"https://updates.example.com@evil.net/s.exe", "download host not allowed: evil.net"},
      {"https://updates.example.com./s.exe", "download host not allowed: updates.example.com."},
      {"https://0x7f.1/s.exe", "download host not allowed: 127.0.0.1"},
      {"https://[::FFFF:1.2.3.4]/s.exe", "download host not allowed: [::ffff:102:304]"},
      {"https://updates.example.com/download?file=setup.exe", "download must be an .exe installer"},
      {"https://updates.example.com/download#setup.exe", "download must be an .exe installer"},
      {"https://updates.example.com/setup.exe/", "download must be an .exe installer"},
      {"https://updates.example.com", "download must be an .exe installer"},
  };
  for (const auto& [text, error] : cases) {
    auto got = check_download_url(text, kHost);
    ASSERT_FALSE(got) << text << " gave " << *got;
    EXPECT_EQ(got.error(), error) << text;
  }
}

TEST(ParseUrl, ResolvesDotSegmentsAndEncodesLikeTheStandard) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/a/./b/../../c", "https://h/c"},
      {"https://h/a/%2e%2E/b", "https://h/b"},
      {"https://h/../../x", "https://h/x"},
      {"https://h/a/..", "https://h/"},
      {"https://h/a/.", "https://h/a/"},
      {"https://h/\"<q>`{}", "https://h/%22%3Cq%3E%60%7B%7D"},
      {"https://h/p?a b'c#d e`", "https://h/p?a%20b%27c#d%20e%60"},
      {"https://h/\xc3\xa9", "https://h/%C3%A9"},
      {"https://h:/p", "https://h/p"},
      {"https://017.0x10.1/p", "https://15.16.0.1/p"},
      {"https://4294967295/p", "https://255.255.255.255/p"},
      {"https://[2001:db8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://h\t\n/p", "https://h/p"},
  };
  for (const auto& [text, href] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url) << text << ": " << url.error();
    EXPECT_EQ(url->href(), href) << text;
  }
}

}  // namespace
}  // namespace pelvorn::update
