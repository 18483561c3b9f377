/*
 * Tests the signature cache, which stores a file's signature check under its path together with
 * the file's size and modification time. Each cache test puts a record through
 * put_cached_signature, sometimes alters the row with raw SQL, and reads it back. A read has two
 * layers: the outer result tells whether the store worked, the inner optional whether there was a
 * hit. The last test covers the JSON and text forms and needs no store.
 */
#include "storage/signature.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace pelvorn::storage {
namespace {

using SignatureCache = StoreTest;

const SignatureInfo kSigned{"C:\\Apps\\tool.exe", SignatureStatus::Valid, "Example Corp", "Example Corp", 1234, false};

TEST_F(SignatureCache, HitOnlyWhileSizeAndTimeMatch) {
  EXPECT_EQ(*get_cached_signature(*store_, kSigned.path, 100, 5000), std::nullopt);
  ASSERT_TRUE(put_cached_signature(*store_, kSigned, 100, 5000));
  auto hit = get_cached_signature(*store_, kSigned.path, 100, 5000);
  ASSERT_TRUE(hit) << format_storage_error(hit.error());
  SignatureInfo expected = kSigned;
  // The record was stored with cached false and comes back true: the flag tells that it came from
  // the cache.
  expected.cached = true;
  EXPECT_EQ(*hit, expected);
  EXPECT_EQ(*get_cached_signature(*store_, kSigned.path, 101, 5000), std::nullopt);
  EXPECT_EQ(*get_cached_signature(*store_, kSigned.path, 100, 5001), std::nullopt);
  // A stale read leaves the row in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM signature_cache"), 1);
  EXPECT_TRUE(get_cached_signature(*store_, kSigned.path, 100, 5000)->has_value());
}

TEST_F(SignatureCache, StoringAgainReplacesTheRow) {
  ASSERT_TRUE(put_cached_signature(*store_, kSigned, 100, 5000));
  // The missing publisher and subject must replace the stored names, not leave them. Setting
  // cached to true lets the record be compared with the hit as it is.
  const SignatureInfo updated{kSigned.path, SignatureStatus::Unsigned, std::nullopt, std::nullopt, 9999, true};
  ASSERT_TRUE(put_cached_signature(*store_, updated, 200, 6000));
  EXPECT_EQ(count("SELECT COUNT(*) FROM signature_cache"), 1);
  EXPECT_EQ(*get_cached_signature(*store_, kSigned.path, 100, 5000), std::nullopt);
  EXPECT_EQ(*get_cached_signature(*store_, kSigned.path, 200, 6000), updated);
}

TEST_F(SignatureCache, PathsAreComparedExactly) {
  ASSERT_TRUE(put_cached_signature(*store_, kSigned, 100, 5000));
  // These differ from the stored path in case, in slashes and by one trailing blank; each must
  // miss.
  for (const char* other : {"c:\\apps\\tool.exe", "C:/Apps/tool.exe", "C:\\Apps\\tool.exe "}) {
    EXPECT_EQ(*get_cached_signature(*store_, other, 100, 5000), std::nullopt) << other;
  }
}

TEST_F(SignatureCache, StoredStatusTextsNeverFailTheRead) {
  ASSERT_TRUE(put_cached_signature(*store_, kSigned, 1, 1));
  // Case is ignored but blanks are not trimmed, so "VALID" reads as Valid while " valid" falls to
  // Unknown like any unrecognised word.
  const std::pair<const char*, SignatureStatus> cases[] = {
      {"VALID", SignatureStatus::Valid},       {"Unsigned", SignatureStatus::Unsigned},
      {"invalid", SignatureStatus::Invalid},   {"PENDING", SignatureStatus::Pending},
      {"unknown", SignatureStatus::Unknown},   {"", SignatureStatus::Unknown},
      {"trusted", SignatureStatus::Unknown},   {" valid", SignatureStatus::Unknown},
  };
  for (const auto& [text, status] : cases) {
    exec(std::string("UPDATE signature_cache SET status = '") + text + "'");
    auto r = get_cached_signature(*store_, kSigned.path, 1, 1);
    // Both layers are checked before the double dereference below.
    ASSERT_TRUE(r && *r) << text;
    EXPECT_EQ((*r)->status, status) << text;
  }
}

TEST_F(SignatureCache, AColumnOfTheWrongTypeFailsTheRead) {
  ASSERT_TRUE(put_cached_signature(*store_, kSigned, 1, 1));
  // SQLite can hold text in a column meant for numbers, so the mismatch has to be caught when the
  // row is read.
  exec("UPDATE signature_cache SET checked_at = 'yesterday'");
  auto r = get_cached_signature(*store_, kSigned.path, 1, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::Sqlite);
}

TEST(SignatureRecords, JsonForms) {
  // Absent texts are written as null and their keys stay. The raw string shows the path's single
  // backslash escaped as two.
  EXPECT_EQ(to_json(SignatureInfo{"C:\\a.exe", SignatureStatus::Pending, std::nullopt, std::nullopt, 0, false}),
            R"({"path":"C:\\a.exe","status":"pending","publisher":null,"subject":null,"checkedAt":0,"cached":false})");
  EXPECT_EQ(to_json(std::vector<SignatureInfo>{kSigned}),
            R"([{"path":"C:\\Apps\\tool.exe","status":"valid","publisher":"Example Corp","subject":"Example Corp",)"
            R"("checkedAt":1234,"cached":false}])");
  EXPECT_EQ(to_text(SignatureStatus::Unsigned), "unsigned");
  EXPECT_EQ(to_text(SignatureStatus::Invalid), "invalid");
}

}  // namespace
}  // namespace pelvorn::storage
