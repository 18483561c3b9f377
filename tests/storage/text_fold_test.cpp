/*
 * Runs folded_like over a table of patterns, texts and expected results, with letter case ignored
 * in Latin, Cyrillic and Greek alike.
 */
#include "storage/text_fold.hpp"

#include <gtest/gtest.h>

namespace pelvorn::storage {
namespace {

TEST(FoldedLike, MatchesLikeSqlWithCaseFoldedOnBothSides) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // In the "aab" row a match begun at the first a fails on the third, so the search has to start
  // again one character later.
  const Case cases[] = {
      {"%chrome%", "Google CHROME.exe", true},
      {"%CHROME%", "chrome.exe", true},
      {"chrome", "Chrome", true},  // no wildcard: the whole text
      {"chrome", "chrome.exe", false},
      {"%телеграм%", "Телеграм.exe", true},
      {"%ΑΘΗΝΑ%", "αθηνα.gr", true},
      {"%äpfel%", "ÄPFEL", true},
      {"%_%", "x", true},
      {"%_%", "", false},
      {"_", "ä", true},  // one character, not one byte
      {"__", "ä", false},
      {"%", "", true},
      {"c%e.exe", "chrome.exe", true},
      {"%a%b%c%", "xxaxxbxxc", true},
      {"%a%b%c%", "xxcxxbxxa", false},
      {"%aab%", "aaab", true},  // needs backtracking after a partial match
      {"%443%", "8443", true},
      {"%1.2%", "10.0.0.1", false},
  };
  // EXPECT lets the later rows run after a failure, and the message tells which row it was.
  for (const Case& c : cases) {
    EXPECT_EQ(folded_like(c.pattern, c.text), c.match) << "'" << c.pattern << "' LIKE '" << c.text << "'";
  }
}

}  // namespace
}  // namespace pelvorn::storage
