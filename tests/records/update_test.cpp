/*
 * Checks the reader for version manifests and the writer for update check results. Good documents,
 * in object or array form, must all produce the expected record, with defaults filled in for
 * whatever they leave out. Refused documents must yield an exact message with line and column,
 * which makes the wording part of what the tests fix. The writer is compared for a failed check
 * and a successful one, showing that absent values stay in the output as null.
 */
#include "records/update.hpp"

#include <gtest/gtest.h>

namespace pelvorn {
namespace {

TEST(VersionManifestReader, AcceptedDocuments) {
  // A manifest that does not say is not forced.
  const VersionManifest only_version{"1.2.0", "", "", std::nullopt, std::nullopt, false};
  const VersionManifest full{"2.0.0", "https://updates.example/a.exe", "Fixes", "ab12", "2026-01-01", true};
  // Key order, surrounding blanks and unknown keys make no difference, even when an unknown key
  // holds nested data. "Version" is such an unknown key, since names match by exact case. Arrays
  // are read in the order version, address, notes, hash, date, force flag, and a short one leaves
  // the remaining fields at their defaults.
  const std::pair<const char*, VersionManifest> cases[] = {
      {R"({"version":"1.2.0"})", only_version},
      {" \n{ \"version\" : \"1.2.0\" }\r\n\t", only_version},
      {R"(["1.2.0"])", only_version},
      {R"({"version":"1.2.0","sha256":null,"publishedAt":null})", only_version},
      {R"({"extra":{"deep":[1,2,{"x":null}]},"version":"1.2.0","Version":"9"})", only_version},
      {R"({"forceUpdate":true,"publishedAt":"2026-01-01","sha256":"ab12","notes":"Fixes",)"
       R"("downloadUrl":"https://updates.example/a.exe","version":"2.0.0"})",
       full},
      {R"(["2.0.0","https://updates.example/a.exe","Fixes","ab12","2026-01-01",true])", full},
      {R"(["1.2.0","","",null])", only_version},
  };
  for (const auto& [doc, expected] : cases) {
    auto m = parse_version_manifest(doc);
    // The streamed error text is evaluated only if the assertion fails, so it is not read from a
    // successful result.
    ASSERT_TRUE(m) << doc << "\n" << m.error();
    EXPECT_EQ(*m, expected) << doc;
  }
}

TEST(VersionManifestReader, RefusedDocumentsSayWhyAndWhere) {
  // Null is accepted above for the hash and the date, but not for version, notes or forceUpdate,
  // although the last two may be left out. Columns count from 1 and point at the last character
  // read: the repeated key ends at column 24, and the second document after a complete first one
  // starts at column 17. Empty input reports column 0.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `version` at line 1 column 2"},
      {R"({"Version":"1"})", "missing field `version` at line 1 column 15"},
      {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 24"},
      {R"({"version":"1","notes":null})", "invalid type: null, expected a string at line 1 column 27"},
      {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"version":"1","forceUpdate":null})", "invalid type: null, expected a boolean at line 1 column 33"},
      {R"({"version":"1","forceUpdate":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 34"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"([])", "invalid length 0, expected struct VersionManifest with 6 elements at line 1 column 2"},
      {R"(["1","","",null,null,true,7])",
       "invalid length 7, expected struct VersionManifest with 6 elements at line 1 column 28"},
      {R"("1.0")", "invalid type: string \"1.0\", expected struct VersionManifest at line 1 column 5"},
      {R"(5)", "invalid type: integer `5`, expected struct VersionManifest at line 1 column 1"},
      {R"({"version":"1"} {"version":"2"})", "trailing characters at line 1 column 17"},
      {"{\"version\":\"1\",\n\"x\":}", "expected value at line 2 column 5"},
      {R"({"version":"1")", "EOF while parsing an object at line 1 column 14"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [doc, error] : cases) {
    auto m = parse_version_manifest(doc);
    ASSERT_FALSE(m) << doc;
    EXPECT_EQ(m.error(), error) << doc;
  }
}

TEST(UpdateCheckJson, EveryMemberInOrderAbsentOnesNull) {
  // The values not set here show the defaults of a failed check: all three flags false and the
  // details of the newer version null. Only the current version and the error are known.
  UpdateCheckResult failed;
  failed.current_version = "0.1.2";
  failed.error = "could not reach the update server";
  EXPECT_EQ(serialize_update_check(failed),
            R"({"updateAvailable":false,"forceUpdate":false,"currentVersion":"0.1.2","latestVersion":null,)"
            R"("downloadUrl":null,"notes":null,"publishedAt":null,"sha256":null,"checkOk":false,)"
            R"("error":"could not reach the update server"})");
  // Members are given by position in the same order as the JSON keys, so the date comes before the
  // hash, the reverse of the manifest's array form.
  const UpdateCheckResult found{true, true, "0.1.2", "0.2.0", "https://u.example/s.exe", "n", "2026", "ff", true,
                                std::nullopt};
  EXPECT_EQ(serialize_update_check(found),
            R"({"updateAvailable":true,"forceUpdate":true,"currentVersion":"0.1.2","latestVersion":"0.2.0",)"
            R"("downloadUrl":"https://u.example/s.exe","notes":"n","publishedAt":"2026","sha256":"ff",)"
            R"("checkOk":true,"error":null})");
}

}  // namespace
}  // namespace pelvorn
