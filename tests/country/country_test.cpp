/*
 * Checks how a remote address and an optional domain lead to a country name. The address is judged
 * first: a local one gives "Local" whatever the domain says. For other addresses a service stem
 * found in the domain beats its suffix, and a domain matching neither gives no country. The last
 * test walks the lookup tables themselves, so new rows are covered without new cases.
 */
#include "country/country.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pelvorn::country {
namespace {

TEST(LocalAddress, PrivateLoopbackAndNonAddressesAreLocal) {
  const std::pair<const char*, bool> cases[] = {
      {"10.1.2.3", true},      {"127.0.0.1", true},   {"169.254.9.9", true}, {"172.16.0.1", true},
      {"172.31.0.1", true},    {"192.168.1.1", true}, {"::1", true},         {"fd00::1", true},
      {"fc00::", true},        {"*", true},           {"", true},            {"not an address", true},
      {"172.32.0.1", false},   {"172.15.0.1", false}, {"0.0.0.0", false},    {"::", false},
      {"fe80::1", false},      {"8.8.8.8", false},    {"fe00::1", false},    {"192.169.0.1", false},
      {"2001:db8::1", false},
  };
  for (const auto& [remote, local] : cases) EXPECT_EQ(is_local_address(remote), local) << remote;
}

TEST(CountryGuess, ByRemoteAndDomain) {
  using D = std::optional<std::string>;
  struct Case {
    const char* remote;
    D domain;
    D expected;
  };
  const D none;
  // Suffixes match ignoring case but only at the very end, dot included: ".de" alone matches,
  // while "de", a trailing dot or a trailing blank do not.
  const Case cases[] = {
      {"*", none, "Local"},
      {"192.168.0.10", "www.example.de", "Local"},
      {"172.32.0.1", none, none},
      {"8.8.8.8", none, none},
      {"8.8.8.8", "mail.example.co.uk", "United Kingdom"},
      {"8.8.8.8", "NEWS.EXAMPLE.DE", "Germany"},
      {"8.8.8.8", "shop.example.pl", "Poland"},
      {"8.8.8.8", "api.example.com", "United States"},
      {"8.8.8.8", "relay.example.net", "United States"},
      {"8.8.8.8", "node.example.io", "United States"},
      {"8.8.8.8", "portal.example.org", none},
      {"8.8.8.8", "example.eu", none},
      {"8.8.8.8", "example.us", none},
      // A stem anywhere in the name wins over a country suffix.
      {"8.8.8.8", "edge.xgithub.example.de", "United States"},
      {"8.8.8.8", "example.de.", none},
      {"8.8.8.8", "example.de ", none},
      {"8.8.8.8", "de", none},
      {"8.8.8.8", ".de", "Germany"},
      {"8.8.8.8", "io", none},
      {"8.8.8.8", "examplexio", none},
      {"8.8.8.8", "", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guess_country_for_domain(c.remote, c.domain), c.expected)
        << c.remote << " / " << c.domain.value_or("(none)");
  }
}

TEST(CountryGuess, EveryServiceStemMeansUnitedStates) {
  std::set<std::string_view> stems;
  for (const auto& row : service_stem_table) {
    EXPECT_TRUE(row.pattern.ends_with('.')) << row.pattern;
    EXPECT_EQ(row.code, "US");
    EXPECT_TRUE(stems.insert(row.pattern).second) << row.pattern;
    // The .fr ending would name another country, so "United States" shows that the stem wins.
    const std::string domain = "cdn." + std::string(row.pattern) + "example.fr";
    EXPECT_EQ(guess_country_for_domain("8.8.8.8", domain), "United States") << domain;
  }
  // Fails as well when an earlier row already matches the end of a later row's pattern and names
  // another country.
  for (const auto& row : tld_country_table) {
    EXPECT_EQ(guess_country_for_domain("8.8.8.8", std::string("host.example") + std::string(row.pattern)), row.name);
  }
  EXPECT_EQ(tld_country_table[0].code, "GB");
}

}  // namespace
}  // namespace pelvorn::country
