/*
 * Checks how a command's JSON arguments are decoded against a table of argument specs. Each test
 * hands decode_args a command name, a spec table and a JSON text, then either reads typed values
 * back by key or checks the error text. Absent optional values come back as nullopt, while a bad
 * value fails the whole decode with a message that names the key and the command. The rejected
 * values and the accepted limits are meant to be read side by side, since together they pin down
 * each type's range.
 */
#include "commands/args.hpp"

#include <gtest/gtest.h>

namespace pelvorn::commands {
namespace {

constexpr ArgSpec kListArgs[] = {optional("limit", ArgType::U64)};
constexpr ArgSpec kSamplesArgs[] = {required("sinceMs", ArgType::I64), optional("maxPoints", ArgType::U64)};
// One optional argument for each type used here, so a case can give a single key and leave the
// others out. Most keys echo their type, which makes the key in an error easy to match to the rule
// that refused it.
constexpr ArgSpec kAllTypes[] = {
    optional("t", ArgType::Text), optional("f", ArgType::Flag),  optional("u8", ArgType::U8),
    optional("u16", ArgType::U16), optional("u32", ArgType::U32), optional("u64", ArgType::U64),
    optional("i64", ArgType::I64), optional("f64", ArgType::F64), optional("list", ArgType::TextList),
    optional("name", ArgType::Name), optional("names", ArgType::NameList),
};

TEST(DecodeArgs, NullAndMissingBothMeanAbsent) {
  // Keys outside the spec are skipped whatever they hold, even nested arrays and objects, and
  // white space between tokens does not matter.
  for (const char* json : {"{}", R"({"limit":null})", R"({"other":5})", R"( { "limit" : null , "x": [1,{"y":2}] } )"}) {
    auto args = decode_args("list_connections", kListArgs, json);
    ASSERT_TRUE(args) << json << ": " << args.error();
    EXPECT_EQ(args->unsigned_int("limit"), std::nullopt) << json;
  }
  auto args = decode_args("list_connections", kListArgs, R"({"limit":25,"extra":"ignored"})");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->unsigned_int("limit"), 25u);
}

TEST(DecodeArgs, RequiredArgumentMustBePresent) {
  // Null counts as absent for a required argument too, so both texts give the same
  // missing-argument error.
  for (const char* json : {"{}", R"({"sinceMs":null,"maxPoints":5})"}) {
    auto args = decode_args("list_traffic_samples", kSamplesArgs, json);
    ASSERT_FALSE(args) << json;
    EXPECT_EQ(args.error(), "command list_traffic_samples is missing its required argument `sinceMs`");
  }
  // The value is signed, so -5 is accepted; this layer sets no lower bound of zero on it.
  auto args = decode_args("list_traffic_samples", kSamplesArgs, R"({"sinceMs":-5})");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->signed_int("sinceMs"), -5);
  EXPECT_EQ(args->unsigned_int("maxPoints"), std::nullopt);
}

// reason_part is a piece of the expected error: just the quoted key where only the type or range
// matters, or more of the message where the wording or the reported character matters.
struct RejectCase {
  const char* json;
  const char* reason_part;
};

class DecodeArgsRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(DecodeArgsRejects, WrongTypeFractionOrRangeNamesTheKey) {
  auto args = decode_args("cmd", kAllTypes, GetParam().json);
  ASSERT_FALSE(args) << GetParam().json;
  EXPECT_TRUE(args.error().starts_with("invalid argument `")) << args.error();
  EXPECT_NE(args.error().find("of command cmd: "), std::string::npos) << args.error();
  EXPECT_NE(args.error().find(GetParam().reason_part), std::string::npos) << args.error();
  // A position such as a line number inside the JSON must not show up in the message.
  EXPECT_EQ(args.error().find(" at line "), std::string::npos) << args.error();
}

// The integer cases sit one past the maximum, such as 256 for u8 and 2 to the power 64 for u64.
// 1e3 is refused for i64 although its value is whole, because of how it is written. Text refuses
// NUL, while names also refuse control, bidi and invisible characters, reported as \n, as \x1b for
// other ASCII ones, or as U+202E beyond ASCII. Tests are named by index because gtest names cannot
// hold JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeArgsRejects,
    ::testing::Values(RejectCase{R"({"u64":-1})", "`u64`"}, RejectCase{R"({"u64":2.5})", "`u64`"},
                      RejectCase{R"({"u64":"5"})", "`u64`"}, RejectCase{R"({"u8":256})", "`u8`"},
                      RejectCase{R"({"u16":65536})", "`u16`"}, RejectCase{R"({"u32":4294967296})", "`u32`"},
                      RejectCase{R"({"u64":18446744073709551616})", "`u64`"}, RejectCase{R"({"i64":1e3})", "`i64`"},
                      RejectCase{R"({"t":5})", "`t`"}, RejectCase{R"({"f":"true"})", "`f`"},
                      RejectCase{R"({"f64":"1.5"})", "`f64`"}, RejectCase{R"({"list":["a",1]})", "`list`"},
                      RejectCase{R"({"list":"a"})", "`list`"},
                      RejectCase{R"({"t":"a\u0000b"})", "`t` of command cmd: the text holds a NUL character"},
                      RejectCase{R"({"t":"\u0000"})", "`t` of command cmd: the text holds a NUL character"},
                      RejectCase{R"({"list":["a","b\u0000"]})", "`list` of command cmd: the text holds a NUL"},
                      RejectCase{R"({"name":"a\u0000"})", "`name` of command cmd: the text holds a NUL"},
                      RejectCase{R"({"name":"a\nb"})",
                                 "`name` of command cmd: the name holds a control, bidi or invisible character (\\n)"},
                      RejectCase{R"({"name":"\u001b[31m"})", "the name holds a control, bidi or invisible character (\\x1b)"},
                      RejectCase{R"({"name":"a\u001fb"})", "(\\x1f)"},
                      RejectCase{R"({"name":" \u001b "})", "(\\x1b)"},
                      RejectCase{R"({"name":"a\u007fb"})", "(\\x7f)"},
                      RejectCase{R"({"name":"a\u0085b"})", "(U+0085)"},
                      RejectCase{R"({"name":"a\u009b31m"})", "(U+009B)"},
                      RejectCase{R"({"name":"a\u2028b"})", "(U+2028)"},
                      RejectCase{R"({"name":"a\u2029b"})", "(U+2029)"},
                      RejectCase{R"({"name":"good\u202egpj.exe"})", "(U+202E)"},
                      RejectCase{R"({"name":"\u202aa"})", "(U+202A)"},
                      RejectCase{R"({"name":"a\u2066b\u2069"})", "(U+2066)"},
                      RejectCase{R"({"name":"a\u200eb"})", "(U+200E)"},
                      RejectCase{R"({"name":"a\u200fb"})", "(U+200F)"},
                      RejectCase{R"({"name":"a\u061cb"})", "(U+061C)"},
                      RejectCase{R"({"name":"sv\u200bchost.exe"})", "(U+200B)"},
                      RejectCase{R"({"name":"a\u200db"})", "(U+200D)"},
                      RejectCase{R"({"name":"a\u2060b"})", "(U+2060)"},
                      RejectCase{R"({"name":"\ufeffapp.exe"})", "(U+FEFF)"},
                      RejectCase{R"({"names":["a","good\u202egpj.exe"]})", "a name in the list holds a control, bidi"},
                      RejectCase{R"({"name":5})", "`name`"}, RejectCase{R"({"names":"a"})", "`names`"},
                      RejectCase{R"({"names":["a","x\ty"]})", "`names` of command cmd: a name in the list holds"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The accepted side of the reject cases: 255 passes for u8 where 256 fails. One call carries every
// type, so the values must also not disturb each other.
TEST(DecodeArgs, EveryTypeAtItsLimits) {
  auto args = decode_args(
      "cmd", kAllTypes,
      R"({"t":"a\u00e9","f":false,"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,)"
      R"("i64":-9223372036854775808,"f64":-2.5e3,"list":["x","\t"],"name":"\t C:\\x64\\a  b\u00e9\n","names":["a","b"]})");
  ASSERT_TRUE(args) << args.error();
  // The JSON escape for U+00E9 comes back as its two UTF-8 bytes.
  EXPECT_EQ(args->text("t"), "a\xC3\xA9");
  EXPECT_EQ(args->flag("f"), false);
  EXPECT_EQ(args->unsigned_int("u8"), 255u);
  EXPECT_EQ(args->unsigned_int("u16"), 65535u);
  EXPECT_EQ(args->unsigned_int("u32"), 4294967295u);
  EXPECT_EQ(args->unsigned_int("u64"), UINT64_MAX);
  EXPECT_EQ(args->signed_int("i64"), INT64_MIN);
  EXPECT_EQ(args->number("f64"), -2500.0);
  // A tab is fine in a plain text list, whereas the name list refuses one inside x\ty.
  EXPECT_EQ(args->text_list("list"), (std::vector<std::string>{"x", "\t"}));
  // Tab and newline pass here because they stand at the ends of the name; the same newline between
  // two letters is rejected. The double space inside is kept as well.
  EXPECT_EQ(args->text("name"), "\t C:\\x64\\a  b\xC3\xA9\n") << "white space around a name is left to the command";
  EXPECT_EQ(args->text_list("names"), (std::vector<std::string>{"a", "b"}));
}

// The widening goes one way only: 7 is accepted for an F64, but 1e3 is not accepted for an I64.
TEST(DecodeArgs, IntegerGivenForANumberIsANumber) {
  auto args = decode_args("cmd", kAllTypes, R"({"f64":7})");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->number("f64"), 7.0);
}

TEST(DecodeArgs, ArgumentsThatAreNotAnObjectAreRejected) {
  // An array, a bare number, an empty text, an unclosed object and text after the object. The spec
  // has no required argument, so the failure can only come from the JSON itself, and the message
  // speaks of the arguments as a whole, without a key.
  for (const char* json : {"[]", "5", "", R"({"a":1)", R"({"a":1} x)"}) {
    auto args = decode_args("cmd", kListArgs, json);
    ASSERT_FALSE(args) << json;
    EXPECT_TRUE(args.error().starts_with("invalid arguments of command cmd: ")) << args.error();
  }
}

}  // namespace
}  // namespace pelvorn::commands
