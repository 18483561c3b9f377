/*
 * Runs parse_version and is_newer_version over tables of texts, printing the failing text in
 * quotes so that blanks show. The first table fixes which texts count as a version at all, and the
 * second builds on that, since texts without one are compared differently.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace pelvorn::update {
namespace {

// The major number decides whether there is a version: if it is missing or overflows, the result
// is empty. A bad minor or patch merely counts 0, so 1.x.7 reads as 1.0.7.
TEST(ParseVersion, ReadsLooseFormsAndRefusesTextsWithoutANumber) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  const std::pair<const char*, std::optional<Version>> cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {"vv1.2.3", Version{1, 2, 3}},
      {"2.0", Version{2, 0, 0}},
      {"1.2.3-beta.4", Version{1, 2, 3}},
      {"1.2-beta", Version{1, 2, 0}},
      {"1.x.7", Version{1, 0, 7}},
      {" \t0.1.2\u2003", Version{0, 1, 2}},  // Unicode white space trimmed too
      {"+3.+4.5", Version{3, 4, 5}},
      {"18446744073709551615.1", Version{kMax, 1, 0}},
      {"1.18446744073709551616.2", Version{1, 0, 2}},  // an overflowing minor counts 0
      {"7", Version{7, 0, 0}},
      {"1.2.3.4.5", Version{1, 2, 3}},
      {"beta", std::nullopt},
      {"V1.2.3", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"++1.2", std::nullopt},
      {"+", std::nullopt},
      {"-1.2", std::nullopt},
      {"1 .2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << '"' << text << '"';
}

TEST(IsNewerVersion, ComparesNumbersAndFallsBackToTextDifference) {
  // 0.1.10 is newer than 0.1.2 because 10 > 2 as numbers, though it sorts lower as text.
  // 0.1.2-hotfix is not newer, as its suffix is dropped and the numbers are equal.
  const std::pair<const char*, bool> against_current[] = {
      {"0.1.10", true},  {"0.2", true},        {"v0.1.3", true},  {"1.0.0", true},
      {"0.1.2", false},  {"0.1.2-hotfix", false}, {"v0.1.2", false}, {"0.1.1", false},
      {"0.0.99", false}, {"beta", true},       {"", true},        {" 0.1.2 ", false},
  };
  for (const auto& [latest, newer] : against_current) {
    EXPECT_EQ(is_newer_version(latest, "0.1.2"), newer) << '"' << latest << '"';
  }
  // Without a version on either side only the trimmed texts count.
  EXPECT_FALSE(is_newer_version(" nightly ", "nightly"));
  EXPECT_TRUE(is_newer_version("0.1.2", "nightly"));
}

}  // namespace
}  // namespace pelvorn::update
