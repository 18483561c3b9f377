/*
 * Tests the signature service against a real database in a temporary directory, with a fake
 * verifier and a fixed clock. A lookup answers from the cache, or queues the path and says
 * Pending; work_once takes a queued path, verifies it and stores the result under the file's size
 * and modification time, so that the next lookup finds it. The worker uses the store registered
 * beforehand, while the direct calls verify at once and are handed a store only if they cache.
 */
#include "signature/signature_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_signature_verifier.hpp"
#include "platform/paths.hpp"
#include "storage/signature.hpp"
#include "support/path_text.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::signature {
namespace {

namespace fs = std::filesystem;
using platform::FileSignatureCheck;
using platform::TrustVerdict;
using testing::utf8_path;

// The service's clock returns this each time, so whole results can be compared, their time
// included.
constexpr std::int64_t kNow = 1'750'000'000'123;

class SignatureServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(opened) << storage::format_storage_error(opened.error());
    store_ = *opened;
  }

  std::string make_file(const std::string& name, const std::string& content = "MZ program") {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return utf8_path(p);
  }

  // Reads the row without going through the service, under the stamp the file has now, so a row
  // stored for an older size or time is not found. A storage error also gives an empty result, but
  // fails the test as well.
  std::optional<SignatureInfo> cached(const std::string& path) {
    const auto stamp = read_file_stamp(path);
    if (!stamp) return std::nullopt;
    auto row = storage::get_cached_signature(*store_, path, stamp->size, stamp->modified_ms);
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  testing::TempDir dir_;
  storage::StorageHandle store_;
  testing::FakeSignatureVerifier verifier_;
  // Built from verifier_, so it has to be declared after it.
  SignatureService service_{verifier_, [] { return kNow; }};
};

TEST_F(SignatureServiceTest, LookupQueuesTrimmedPathOnceAndAnswersPending) {
  const std::string path = make_file("app.exe");
  const auto first = service_.lookup_signature(*store_, "  " + path + "\t");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (SignatureInfo{path, SignatureStatus::Pending, std::nullopt, std::nullopt, 0, false}));
  // The same path without the blanks: had the queue kept the text as given, it would now hold two
  // entries.
  EXPECT_TRUE(service_.lookup_signature(*store_, path));
  EXPECT_EQ(service_.queued_paths(), std::vector<std::string>{path});
  EXPECT_TRUE(verifier_.calls().empty());  // a lookup never verifies
}

TEST_F(SignatureServiceTest, WorkerResultIsServedFromCacheUntilFileChanges) {
  const std::string path = make_file("tool.exe");
  verifier_.answer(path, {TrustVerdict::Unsigned, "Example Tools Ltd"});
  // work_once takes no store argument; without this call the step would end as NoStore and the
  // path would be lost.
  service_.register_store(store_);
  ASSERT_TRUE(service_.lookup_signature(*store_, path));

  EXPECT_EQ(service_.work_once(), SignatureService::WorkerStep::Verified);
  EXPECT_EQ(service_.work_once(), SignatureService::WorkerStep::Idle);
  const auto hit = service_.lookup_signature(*store_, path);
  ASSERT_TRUE(hit);
  // The verifier gives one name, which fills both publisher and subject, and it is kept even
  // though the verdict is Unsigned.
  EXPECT_EQ(*hit, (SignatureInfo{path, SignatureStatus::Unsigned, "Example Tools Ltd", "Example Tools Ltd", kNow, true}));
  EXPECT_TRUE(service_.queued_paths().empty());

  // Another size: the row is stale, the path is queued again.
  std::ofstream(platform::path_from_utf8(path), std::ios::binary | std::ios::app) << "patched";
  // The file grew from 10 to 17 bytes, so the stamp differs even if the modification time has not
  // moved between the two writes.
  const auto stale = service_.lookup_signature(*store_, path);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, SignatureStatus::Pending);
  EXPECT_EQ(service_.queued_paths(), std::vector<std::string>{path});
}

TEST_F(SignatureServiceTest, MissingFilesAndDirectories) {
  const std::string missing = utf8_path(dir_ / "gone.exe");
  // No value comes back for a file that is not there, nor for a path that is blank once trimmed,
  // and neither enters the queue.
  EXPECT_FALSE(service_.lookup_signature(*store_, missing));
  EXPECT_FALSE(service_.lookup_signature(*store_, "   "));
  EXPECT_TRUE(service_.queued_paths().empty());

  const SignatureInfo unknown{missing, SignatureStatus::Unknown, std::nullopt, std::nullopt, kNow, false};
  // Unlike the lookup, the direct check still returns a result here: Unknown, with the path and
  // the clock's time, and without calling the verifier.
  EXPECT_EQ(service_.verify_file_signature(missing), unknown);
  EXPECT_EQ(service_.verify_file_signature(utf8_path(dir_.path())).status, SignatureStatus::Unknown);
  EXPECT_EQ(service_.verify_file_signature(" ").status, SignatureStatus::Unknown);
  EXPECT_TRUE(verifier_.calls().empty());
}

TEST_F(SignatureServiceTest, VerdictsBecomeStatuses) {
  const std::pair<TrustVerdict, SignatureStatus> cases[] = {
      {TrustVerdict::Valid, SignatureStatus::Valid},
      {TrustVerdict::Invalid, SignatureStatus::Invalid},
      {TrustVerdict::Unsigned, SignatureStatus::Unsigned},
      {TrustVerdict::Unknown, SignatureStatus::Unknown},
  };
  const std::string path = make_file("x.exe");
  for (const auto& [verdict, status] : cases) {
    // The file stays the same while the answer changes, so a result remembered from the round
    // before would show up as a wrong status.
    verifier_.answer(path, {verdict, std::nullopt});
    const auto info = service_.verify_file_signature(path);
    EXPECT_EQ(info.status, status);
    EXPECT_FALSE(info.publisher);
    EXPECT_FALSE(info.subject);
  }
}

TEST_F(SignatureServiceTest, CheckAndCacheStoresOnlyWhatItCanStamp) {
  const std::string path = make_file("signed.exe");
  verifier_.answer(path, {TrustVerdict::Valid, "Example Corp"});
  const auto info = service_.check_and_cache_signature(path, *store_);
  // The cached flag is set although the result was verified just now: it tells that the result was
  // stored.
  EXPECT_EQ(info, (SignatureInfo{path, SignatureStatus::Valid, "Example Corp", "Example Corp", kNow, true}));
  ASSERT_TRUE(cached(path));
  EXPECT_EQ(cached(path)->status, SignatureStatus::Valid);

  const std::string missing = utf8_path(dir_ / "missing.exe");
  const auto none = service_.check_and_cache_signature(missing, *store_);
  EXPECT_FALSE(none.cached);
  EXPECT_EQ(none.status, SignatureStatus::Unknown);
  // Zeros are what a row would carry if a failed stamp had been stored as an empty one; there is
  // no such row.
  EXPECT_FALSE(storage::get_cached_signature(*store_, missing, 0, 0).value());
}

TEST_F(SignatureServiceTest, QueueHoldsThirtyTwoNewestPaths) {
  std::vector<std::string> paths;
  // The queue takes 32 paths, so the 33rd pushes out the oldest: paths[0] is gone and paths[1]
  // stands at the front.
  for (int i = 0; i < 33; ++i) paths.push_back(make_file(std::to_string(i) + ".exe"));
  for (const auto& p : paths) ASSERT_TRUE(service_.lookup_signature(*store_, p));
  const auto queued = service_.queued_paths();
  ASSERT_EQ(queued.size(), 32u);
  EXPECT_EQ(queued.front(), paths[1]);
  EXPECT_EQ(queued.back(), paths[32]);
}

TEST_F(SignatureServiceTest, WorkerWithoutStoreDropsThePath) {
  const std::string path = make_file("a.exe");
  ASSERT_TRUE(service_.lookup_signature(*store_, path));
  // The path leaves the queue although nothing could be done with it, so it does not come up again
  // at the next step.
  EXPECT_EQ(service_.work_once(), SignatureService::WorkerStep::NoStore);
  EXPECT_TRUE(service_.queued_paths().empty());
  EXPECT_TRUE(verifier_.calls().empty());
  EXPECT_FALSE(cached(path));
}

TEST_F(SignatureServiceTest, SignaturesForConnectionsKeepRecordOrder) {
  const std::string path = make_file("b.exe");
  std::vector<ConnectionRecord> records(3);
  records[0].executable_path = path;
  records[2].executable_path = utf8_path(dir_ / "missing.exe");
  const auto sigs = service_.signatures_for_connections(*store_, records);
  // One slot for each record, so sigs[i] belongs to records[i]; a record without a path and one
  // whose file is missing leave their slots empty instead of moving the others up.
  ASSERT_EQ(sigs.size(), 3u);
  ASSERT_TRUE(sigs[0]);
  EXPECT_EQ(sigs[0]->status, SignatureStatus::Pending);
  EXPECT_FALSE(sigs[1]);
  EXPECT_FALSE(sigs[2]);
}

}  // namespace
}  // namespace pelvorn::signature
