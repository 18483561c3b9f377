#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace pelvorn::json {
namespace {

TEST(JsonWriter, CompactObjectKeepsMemberOrderAndWritesAbsentAsNull) {
  Writer w;
  w.begin_object();
  w.member("z", std::int64_t{-5});
  w.member("a", std::optional<std::string>{});
  w.member("m", true);
  w.key("list");
  w.begin_array();
  w.value(std::uint64_t{1});
  w.value("two");
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.str(), R"({"z":-5,"a":null,"m":true,"list":[1,"two"]})");
}

TEST(JsonWriter, IndentedFormPutsEachMemberOnItsOwnLine) {
  Writer w(Style::Indented);
  w.begin_array();
  w.begin_object();
  w.member("id", "a");
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.end_object();
  w.end_array();
  EXPECT_EQ(w.str(), "[\n  {\n    \"id\": \"a\",\n    \"empty\": {}\n  }\n]");
}

TEST(JsonWriter, EmptyContainers) {
  Writer w(Style::Indented);
  w.begin_array();
  w.end_array();
  EXPECT_EQ(w.str(), "[]");
}

struct EscapeCase {
  std::string input;
  std::string expected;
};

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, EscapesQuotesBackslashesAndControlCharacters) {
  std::string out;
  append_escaped(out, GetParam().input);
  EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscape,
    ::testing::Values(EscapeCase{"plain", "\"plain\""}, EscapeCase{"a\"b", "\"a\\\"b\""},
                      EscapeCase{"C:\\x", "\"C:\\\\x\""}, EscapeCase{"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
                      EscapeCase{std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
                      EscapeCase{"\xC3\xA9\xE2\x86\x92", "\"\xC3\xA9\xE2\x86\x92\""}, EscapeCase{"/", "\"/\""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Bytes that are not UTF-8 (a Latin-1 file name, a cut-off sequence) become
// one U+FFFD per maximal subpart, so the output always parses; what is
// valid stays as it is.
TEST(JsonEscape, EachIllFormedSequenceBecomesOneReplacementCharacter) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xE9.exe", "caf" + R + ".exe"},                  // Latin-1 byte
      {"\xE9\xE9", R + R},                                   // two lone bytes
      {"\xFF\xFE", R + R},                                   // never valid
      {"\x80", R},                                           // lone continuation byte
      {"\xC3", R},                                           // cut off at the end
      {"a\xE2\x82" "b", "a" + R + "b"},                       // cut-off 3-byte form: one
      {"\xF0\x9F\x98" "x", R + "x"},                          // cut-off 4-byte form: one
      {"\xC0\xAF", R + R},                                   // overlong lead never starts one
      {"\xE0\x80\xAF", R + R + R},                           // overlong 3-byte form
      {"\xED\xA0\x80", R + R + R},                           // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                   // past U+10FFFF
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},          // the breaking byte starts the next
      {"\xF0\x9F\x98\x80\xEF\xBF\xBD", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},  // valid stays
      {"\xE9\"\n", R + "\\\"\\n"},                           // escapes still apply after it
  };
  for (const auto& [input, expected] : cases) {
    std::string out;
    append_escaped(out, input);
    EXPECT_EQ(out, "\"" + expected + "\"") << ::testing::PrintToString(input);
  }
}

TEST(JsonDouble, ShortestRoundTripFormWithFloatingPointMarker) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"}, {1.0, "1.0"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {52.52, "52.52"}, {1e21, "1e21"},
      {std::numeric_limits<double>::quiet_NaN(), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& [v, expected] : cases) {
    std::string out;
    append_double(out, v);
    EXPECT_EQ(out, expected) << v;
  }
}

TEST(JsonFloat, ShortestFormOfTheFloatItself) {
  // Widening to double first would give 0.10000000149011612.
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"}, {12.5f, "12.5"}, {100.0f, "100.0"}, {33.333332f, "33.333332"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}};
  for (const auto& [v, expected] : cases) {
    Writer w;
    w.value(v);
    EXPECT_EQ(w.str(), expected) << v;
  }
}

}  // namespace
}  // namespace pelvorn::json
