/*
 * Checks how JSON text is turned into C++ values and back by way of small tables. The test types
 * describe their members or names once in json_record and json_enum; json::read and
 * json::read_value decode by those tables and to_json writes by them. Bad inputs are paired with
 * their error text, so wording, line and column are part of what is held fixed. Two tests drive
 * json::Reader directly, for numbers at the edge of double and for going back to a value that was
 * skipped.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json_record.hpp"

namespace pelvorn::json_test {

enum class Color { red, green, blue };
// Names are tied to enumerators by position, so both lists must keep the same order. The function
// is found by argument-dependent lookup through Tag<Color> and therefore has to live in the enum's
// namespace.
constexpr auto json_enum(json::Tag<Color>) { return json::names("red", "green", "blue"); }

// Like Color, but {"dark": {}} is accepted as well as {"dark": null}.
enum class Shade { light, dark, deep };
constexpr auto json_enum(json::Tag<Shade>) { return json::names("light", "dark", "deep").accepting_empty_map(); }

struct Item {
  std::string name;
  // An optional member may be null, and in the object form it may also be absent; both give
  // nullopt. The array form still needs its place filled.
  std::optional<std::string> path;
  Color color = Color::red;
  std::int64_t at = 0;
  std::uint16_t port = 0;
  bool operator==(const Item&) const = default;
};
// The order here matters: it is the order of values in the array form, of the keys written, and of
// the search for missing fields.
constexpr auto json_record(json::Tag<Item>) {
  return json::record("Item", json::field("name", &Item::name), json::field("path", &Item::path),
                      json::field("color", &Item::color), json::field("at", &Item::at),
                      json::field("port", &Item::port));
}

// Everything but "version" may be left out, in both forms.
struct Manifest {
  std::string version;
  std::string notes;
  std::optional<std::string> sha;
  // Starts as true, so the tests can tell the member's own default from a plain false: reading
  // ["1.2"] must leave it true.
  bool force = true;
  bool operator==(const Manifest&) const = default;
};
constexpr auto json_record(json::Tag<Manifest>) {
  return json::record("Manifest", json::field("version", &Manifest::version),
                      json::field("notes", &Manifest::notes).or_default(),
                      json::field("sha", &Manifest::sha).or_default(),
                      json::field("force", &Manifest::force).or_default());
}

struct Palette {
  Shade shade = Shade::light;
  std::vector<Item> items;
  std::optional<Item> main;
  bool operator==(const Palette&) const = default;
};
constexpr auto json_record(json::Tag<Palette>) {
  return json::record("Palette", json::field("shade", &Palette::shade), json::field("items", &Palette::items),
                      json::field("main", &Palette::main));
}

struct Case {
  const char* input;
  const char* error;  // nullptr: reads
};

// Runs the inputs through json::read<T> and compares the whole message. The ASSERT guards
// got.error(), which may be called only on a failed read; it also ends the table at the first
// input that was wrongly accepted.
template <class T>
void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    const auto got = json::read<T>(c.input);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.input << "\n  -> " << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got.has_value()) << c.input;
      EXPECT_EQ(got.error(), c.error) << c.input;
    }
  }
}

TEST(JsonRecordRead, ObjectFormTakesKeysInAnyOrderAndSkipsUnknownOnes) {
  const auto item = json::read<Item>(
      R"( {"port":443, "extra":{"deep":[1,{"x":null}],"s":"\"}"}, "at":-1,)"
      "\n"
      R"("color":"blue","name":"caf\u00e9 \ud83d\ude00","path":null} )");
  ASSERT_TRUE(item.has_value()) << item.error();
  EXPECT_EQ(*item, (Item{"caf\xc3\xa9 \xf0\x9f\x98\x80", std::nullopt, Color::blue, -1, 443}));

  const auto with_path = json::read<Item>(R"({"name":"a","path":"C:\\x","color":"red","at":0,"port":0})");
  ASSERT_TRUE(with_path.has_value()) << with_path.error();
  EXPECT_EQ(with_path->path, "C:\\x");
}

TEST(JsonRecordRead, ArrayFormTakesValuesInFieldOrder) {
  EXPECT_EQ(json::read<Item>(R"(["a",null,"green",5,6])").value(), (Item{"a", std::nullopt, Color::green, 5, 6}));
  EXPECT_EQ(json::read<Manifest>(R"(["1.2"])").value(), (Manifest{"1.2", "", std::nullopt, true}));
  EXPECT_EQ(json::read<Manifest>(R"(["1.2","n","abc",false])").value(), (Manifest{"1.2", "n", "abc", false}));
  // The optional path counts here too, so Item takes exactly five values. The length is judged at
  // the closing bracket: with four values it stands at column 20, with six at column 24.
  expect_cases<Item>({
      {R"(["a",null,"green",5])", "invalid length 4, expected struct Item with 5 elements at line 1 column 20"},
      {R"(["a",null,"green",5,6,7])", "invalid length 6, expected struct Item with 5 elements at line 1 column 24"},
      {"[]", "invalid length 0, expected struct Item with 5 elements at line 1 column 2"},
  });
  // or_default covers an absent value, not null: notes is a plain string and refuses it.
  expect_cases<Manifest>({
      {"[]", "invalid length 0, expected struct Manifest with 4 elements at line 1 column 2"},
      {R"(["1",null,null,true])", "invalid type: null, expected a string at line 1 column 9"},
      {R"(["1","",null,true,1])", "invalid length 5, expected struct Manifest with 4 elements at line 1 column 20"},
  });
}

TEST(JsonRecordRead, FieldErrorsNameTheFieldOrTheValueAndThePosition) {
  // A wrong scalar is reported at its last character and a wrong list at its opening bracket: in
  // {"name":null} the null ends at column 12, while the bracket in {"name":["a"]} stands at 9. A
  // duplicate is reported at the end of the second key, a missing field at the closing brace.
  expect_cases<Item>({
      {R"({"name":"a","color":"red","at":1})", "missing field `port` at line 1 column 33"},
      // Missing fields are reported in table order, after the object.
      {R"({"port":1})", "missing field `name` at line 1 column 10"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      // An unknown key may repeat.
      {R"({"x":1,"x":2,"name":"a","color":"red","at":1,"port":1})", nullptr},
      {R"({"name":7,"color":"red","at":1,"port":1})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":["a"]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"name":"a","path":true})", "invalid type: boolean `true`, expected a string at line 1 column 23"},
      {R"("item")", "invalid type: string \"item\", expected struct Item at line 1 column 6"},
      {"3.5", "invalid type: floating point `3.5`, expected struct Item at line 1 column 3"},
  });
}

TEST(JsonRecordRead, IntegersMustBeWholeAndFitTheirWidth) {
  const std::string head = R"({"name":"a","color":"red",)";
  auto doc = [&](const std::string& at, const std::string& port) {
    return head + R"("at":)" + at + R"(,"port":)" + port + "}";
  };
  EXPECT_EQ(json::read<Item>(doc("-9223372036854775808", "65535"))->at, INT64_MIN);
  EXPECT_EQ(json::read<Item>(doc("9223372036854775807", "0"))->at, INT64_MAX);
  // head is 26 characters and "at": five more, so the value begins at column 32 and 1.5 ends at
  // 34. A number written as floating point is an invalid type, even 1e3, which is whole in value;
  // an integer outside the width is an invalid value.
  const std::pair<std::string, std::string> bad[] = {
      {doc("1.5", "1"), "invalid type: floating point `1.5`, expected a signed 64-bit integer at line 1 column 34"},
      {doc("1e3", "1"), "invalid type: floating point `1e3`, expected a signed 64-bit integer at line 1 column 34"},
      {doc("9223372036854775808", "1"),
       "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer at line 1 column 50"},
      {doc("\"5\"", "1"), "invalid type: string \"5\", expected a signed 64-bit integer at line 1 column 34"},
      {doc("1", "65536"), "invalid value: integer `65536`, expected an unsigned 16-bit integer at line 1 column 45"},
      {doc("1", "-1"), "invalid value: integer `-1`, expected an unsigned 16-bit integer at line 1 column 42"},
  };
  for (const auto& [input, error] : bad) {
    const auto got = json::read<Item>(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error(), error) << input;
  }
}

TEST(JsonRecordRead, EnumerationsTakeExactNamesOrASingleKeyMap) {
  const std::string tail = R"(,"name":"a","at":1,"port":1})";
  auto color = [&](const std::string& v) { return R"({"color":)" + v + tail; };
  EXPECT_EQ(json::read<Item>(color(R"({"green":null})"))->color, Color::green);
  EXPECT_EQ(json::read<Item>(color(R"( { "blue" : null } )"))->color, Color::blue);
  // The value starts at column 10. With two keys the map is refused once the second key and its
  // colon are read, at column 28, and an unknown name inside a map likewise at its colon, at 17.
  const std::pair<std::string, std::string> bad[] = {
      {color(R"("Red")"), "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 14"},
      {color(R"(" red")"), "unknown variant ` red`, expected one of `red`, `green`, `blue` at line 1 column 15"},
      {color("1"), "invalid type: integer `1`, expected string or map at line 1 column 10"},
      {color("{}"), "invalid value: map, expected map with a single key at line 1 column 11"},
      {color(R"({"red":null,"blue":null})"), "invalid value: map, expected map with a single key at line 1 column 28"},
      {color(R"({"red":1})"), "invalid type: integer `1`, expected null at line 1 column 17"},
      // Only enumerations declared so accept an empty map as the value.
      {color(R"({"red":{}})"), "invalid type: map, expected null at line 1 column 17"},
      {color(R"({"pink":null})"), "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 17"},
  };
  for (const auto& [input, error] : bad) {
    const auto got = json::read<Item>(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error(), error) << input;
  }
  EXPECT_EQ(json::read<Palette>(R"({"shade":{"deep":{}},"items":[],"main":null})")->shade, Shade::deep);
  EXPECT_EQ(json::read<Palette>(R"({"shade":{"dark":null},"items":[]})")->shade, Shade::dark);
  // The map has to be really empty: it is refused at its first key.
  EXPECT_EQ(json::read<Palette>(R"({"shade":{"dark":{"x":1}},"items":[]})").error(),
            "invalid type: map, expected null or an empty map at line 1 column 22");
}

TEST(JsonRecordRead, NestedRecordsAndLists) {
  // One list may mix the two record forms, and main takes the array form too.
  const auto p = json::read<Palette>(
      R"({"items":[["a",null,"red",1,2],{"name":"b","color":"blue","at":3,"port":4}],"shade":"dark",)"
      R"("main":["m","p","green",0,0]})");
  ASSERT_TRUE(p.has_value()) << p.error();
  ASSERT_EQ(p->items.size(), 2u);
  EXPECT_EQ(p->items[1], (Item{"b", std::nullopt, Color::blue, 3, 4}));
  EXPECT_EQ(p->main, (Item{"m", "p", Color::green, 0, 0}));
  expect_cases<Palette>({
      {R"({"shade":"dark","items":{}})", "invalid type: map, expected a sequence at line 1 column 25"},
      {R"({"shade":"dark","items":[["a"]]})", "invalid length 1, expected struct Item with 5 elements at line 1 column 30"},
  });
}

TEST(JsonSyntax, ErrorsUseTheReadersWordingAndPosition) {
  // Lines count from 1, and the column is 0 when nothing has been read on the line. Members such
  // as x are unknown to Manifest, yet their syntax is still checked while they are skipped. The
  // bytes ed a0 80 are an encoded surrogate, which UTF-8 forbids.
  expect_cases<Manifest>({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"version":"1"} x)", "trailing characters at line 1 column 17"},
      {R"({"version":"1"}{})", "trailing characters at line 1 column 16"},
      {"{\"version\":\"1\"}\r\n\t ", nullptr},
      {"{\n  \"version\": 1\n}", "invalid type: integer `1`, expected a string at line 2 column 14"},
      {"{\n  \"notes\": \"x\"\n}", "missing field `version` at line 3 column 1"},
      {R"({"version":"1",})", "trailing comma at line 1 column 16"},
      {R"({"version" "1"})", "expected `:` at line 1 column 12"},
      {R"({"version":"1" "notes":""})", "expected `,` or `}` at line 1 column 16"},
      {R"({version:"1"})", "key must be a string at line 1 column 2"},
      {R"({"version":"1")", "EOF while parsing an object at line 1 column 14"},
      {R"({"version":"1)", "EOF while parsing a string at line 1 column 13"},
      {R"({"version":"1","x":[1,2)", "EOF while parsing a list at line 1 column 23"},
      {R"({"version":"1","x":[1,])", "trailing comma at line 1 column 23"},
      {R"({"version":"1","x":tru})", "invalid literal at line 1 column 23"},
      {R"({"version":"1","x":01})", "invalid number at line 1 column 21"},
      {R"({"version":"1","x":-})", "invalid number at line 1 column 21"},
      {R"({"version":"1","x":1.})", "invalid number at line 1 column 22"},
      {R"({"version":"1","x":'a'})", "expected value at line 1 column 20"},
      {R"({"version":"a\qb"})", "invalid escape at line 1 column 15"},
      {R"({"version":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {"{\"version\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {"{\"version\":\"a\xff\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"version\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 13"},
  });
}

TEST(JsonSyntax, NestingStopsAtTheRecursionLimit) {
  auto nested = [](int levels) {
    // levels counts every open bracket, the record's own object included.
    return R"({"version":"1","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(json::read<Manifest>(nested(127)).has_value());
  // The text before the brackets is 19 characters. With 128 levels the 127 list brackets fill
  // columns 20 to 146, and the last of them is the one level too many.
  EXPECT_EQ(json::read<Manifest>(nested(128)).error(), "recursion limit exceeded at line 1 column 146");
}

TEST(JsonReader, NumbersBeyondDoubleUnderflowToZeroAndOverflowIsRefused) {
  const std::string zeros(400, '0');
  struct NumberCase {
    std::string text;
    std::optional<double> value;  // none: refused as out of range
  };
  // Digits and exponent are weighed together before the range is judged: a 1 with 400 zeros and
  // e-400 is 1, while with e-1 it is still 10^399 and too large. A result too small for a double
  // becomes zero, but 4e-320 is a subnormal and keeps its value.
  const NumberCase cases[] = {
      {"1e-400", 0.0},
      {"-2.5E-999", 0.0},
      {"0." + zeros + "1", 0.0},
      {"0." + zeros + "1e+2", 0.0},
      {"1e400", std::nullopt},
      {"-1" + zeros, std::nullopt},
      {"1" + zeros + "e-1", std::nullopt},
      {"0.1e401", std::nullopt},
      {"1" + zeros + "e-400", 1.0},
      {"4e-320", 4e-320},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    // Starts at a value no case expects, so a read that reports success without setting it is
    // noticed.
    double v = -1;
    const bool read = r.read_double(v);
    if (c.value) {
      ASSERT_TRUE(read) << c.text.substr(0, 40) << ": " << r.error();
      EXPECT_EQ(v, *c.value) << c.text.substr(0, 40);
    } else {
      ASSERT_FALSE(read) << c.text.substr(0, 40) << " read as " << v;
      EXPECT_TRUE(r.error().starts_with("number out of range")) << r.error();
    }
  }
}

TEST(JsonReader, MarkAndRewindComeBackToASkippedValue) {
  // A message whose tag may come after the member that depends on it.
  json::Reader r(R"({"body":{"name":"a","color":"green","at":2,"port":3},"kind":"item"})");
  ASSERT_TRUE(r.begin_object());
  std::string key;
  std::optional<json::Reader::Mark> body;
  std::string kind;
  while (r.next_key(key)) {
    if (key == "kind") {
      ASSERT_TRUE(r.read_string(kind));
    } else {
      // Marked before the skip, so that the mark stands at the start of the value.
      body = r.mark();
      ASSERT_TRUE(r.skip_value());
    }
  }
  // The loop also ends when next_key fails, so its end alone does not prove that the object was
  // read whole.
  ASSERT_FALSE(r.failed()) << r.error();
  // After body is read again the reader stands in the middle of the text, with kind still ahead;
  // without the return to this mark finish() would meet leftover input.
  const auto end = r.mark();
  ASSERT_EQ(kind, "item");
  ASSERT_TRUE(body.has_value());
  r.rewind(*body);
  Item item;
  ASSERT_TRUE(json::read_value(r, item)) << r.error();
  EXPECT_EQ(item, (Item{"a", std::nullopt, Color::green, 2, 3}));
  r.rewind(end);
  EXPECT_TRUE(r.finish());
}

TEST(JsonRecordWrite, TableGivesTheCompactForm) {
  // Covers a quote that needs escaping, empty optionals, which are written as null, and a negative
  // number. Reading the text back must give an equal value.
  Palette p{Shade::deep, {Item{"q\"", std::nullopt, Color::blue, -4, 80}}, std::nullopt};
  const std::string text = to_json(p);
  EXPECT_EQ(text,
            R"({"shade":"deep","items":[{"name":"q\"","path":null,"color":"blue","at":-4,"port":80}],"main":null})");
  EXPECT_EQ(json::read<Palette>(text).value(), p);
}

}  // namespace pelvorn::json_test
