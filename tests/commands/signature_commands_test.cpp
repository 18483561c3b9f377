// get_file_signature and peek_file_signatures through the handler, over a
// signature service with a table-driven verifier and a fixed clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "command_fixture.hpp"
#include "fakes/fake_signature_verifier.hpp"
#include "storage/raw_access.hpp"
#include "storage/signature.hpp"
#include "support/path_text.hpp"

namespace pelvorn::commands {
namespace {

using platform::FileSignatureCheck;
using platform::TrustVerdict;

// Start of the fixture's clock. Tests compare checkedAt with this exact value, and time moves only
// when a test adds to now_.
constexpr std::int64_t kFirstCheck = 1'750'000'000'000;

// The handler under test talks to service_, which verifies through verifier_ and reads its time
// from now_. A test therefore sets the verdict, sets the time, sends a command and compares the
// whole JSON reply.
class SignatureCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
    use(service_);
  }

  // The handler receives only the address of the service, so the service must outlive each command
  // that uses it. A test can call this again to replace the one that SetUp installed.
  void use(signature::SignatureService& service) {
    MachineServices machine;
    machine.signatures = &service;
    handler_.use_machine_services(std::move(machine));
  }

  // Writing to a name that is already there truncates the old file. The length of the content
  // matters to the cache test: the default text is 10 bytes long and its replacement 22, so the
  // two files differ in size.
  std::string make_file(const std::string& name, const std::string& content = "MZ program") {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return testing::utf8_path(p);
  }

  std::string signature_of(const std::string& path) { return call("get_file_signature", path_args(path)).json; }

  static std::string path_args(const std::string& path) { return "{\"path\":" + json_text(path) + "}"; }

  // Builds the complete expected object, so a changed field order or an extra field fails a test
  // as well as a wrong value. A null publisher gives null for both publisher and subject; a name
  // fills both.
  static std::string answer(const std::string& path, const char* status, const char* publisher, std::int64_t at,
                            bool cached) {
    const std::string who = publisher ? json_text(publisher) : "null";
    return "{\"path\":" + json_text(path) + ",\"status\":\"" + status + "\",\"publisher\":" + who +
           ",\"subject\":" + who + ",\"checkedAt\":" + std::to_string(at) +
           ",\"cached\":" + (cached ? "true" : "false") + "}";
  }

  // Members are built in this order and destroyed in reverse, so now_ and verifier_ exist for the
  // whole life of service_. Its clock reads now_ at each call, which lets a test move time after
  // construction.
  std::int64_t now_ = kFirstCheck;
  testing::FakeSignatureVerifier verifier_;
  signature::SignatureService service_{verifier_, [this] { return now_; }};
};

TEST_F(SignatureCommands, BlankPathAnswersUnknownAtOnce) {
  // Tabs and newlines count as blank when nothing else is there, although a tab inside a path is
  // refused below. The blank answer carries an empty path and time 0, not the clock's time.
  for (const char* path : {"", "   ", "\t \n"}) {
    EXPECT_EQ(signature_of(path), answer("", "unknown", nullptr, 0, false)) << '"' << path << '"';
  }
  // Inside a path, a control character names no file anyone installed.
  EXPECT_EQ(signature_of(" a\tb "),
            "\"invalid argument `path` of command get_file_signature: the name holds a control, bidi or invisible character (\\\\t)\"");
  // Covers the blank paths and the refused one: none of them reached the verifier.
  EXPECT_TRUE(verifier_.calls().empty());
}

TEST_F(SignatureCommands, AnUnchangedFileIsVerifiedOnceThenAnsweredFromTheCache) {
  const std::string path = make_file("signed.exe");
  verifier_.answer(path, {TrustVerdict::Valid, "Maker Ltd"});
  // The reply carries the path without its surrounding spaces, and the unpadded call below finds
  // the same cache entry. Even this first answer says cached, because the fresh result has just
  // been stored.
  EXPECT_EQ(signature_of("  " + path + " "), answer(path, "valid", "Maker Ltd", kFirstCheck, true));
  // Moving the clock separates a cached answer from a repeated check: a second verification would
  // report kFirstCheck + 60'000.
  now_ += 60'000;
  EXPECT_EQ(signature_of(path), answer(path, "valid", "Maker Ltd", kFirstCheck, true));
  EXPECT_EQ(verifier_.calls().size(), 1u);

  // Replaced by a file of another size: verified again.
  make_file("signed.exe", "MZ a different program");
  verifier_.answer(path, {TrustVerdict::Unsigned, std::nullopt});
  // Both the new verdict and the later time must show, so an old cache row cannot pass for the new
  // file's result.
  EXPECT_EQ(signature_of(path), answer(path, "unsigned", nullptr, kFirstCheck + 60'000, true));
  EXPECT_EQ(verifier_.calls().size(), 2u);
}

// Unlike a blank path, a missing file gets the clock's time as checkedAt, but the verifier is
// never asked and the answer is not marked as cached.
TEST_F(SignatureCommands, AMissingFileIsCheckedButNotCached) {
  const std::string path = testing::utf8_path(dir_ / "gone.exe");
  EXPECT_EQ(signature_of(path), answer(path, "unknown", nullptr, kFirstCheck, false));
  EXPECT_TRUE(verifier_.calls().empty());
}

TEST_F(SignatureCommands, AnUnreadableCacheIsVerifiedInstead) {
  const std::string path = make_file("signed.exe");
  verifier_.answer(path, {TrustVerdict::Valid, "Maker Ltd"});
  // The table goes before the first call, so neither the lookup nor the store can succeed. The
  // assertion stops the test if the drop fails, since the cache would then still work.
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, 
      [](storage::Connection& c) { return c.execute_batch("DROP TABLE signature_cache;"); }));
  // The write fails too; the answer still says it was cached.
  EXPECT_EQ(signature_of(path), answer(path, "valid", "Maker Ltd", kFirstCheck, true));
  EXPECT_EQ(signature_of(path), answer(path, "valid", "Maker Ltd", kFirstCheck, true));
  // With a working cache the second call would leave this at 1. Two calls show that each request
  // fell back to the verifier.
  EXPECT_EQ(verifier_.calls().size(), 2u);
}

// Stands in for a verifier that breaks down instead of giving a verdict, so that the exception's
// way back to the caller can be tested.
class ThrowingVerifier final : public platform::SignatureVerifier {
 public:
  FileSignatureCheck verify(const std::string&) override { throw std::runtime_error("verifier crashed"); }
};

// The exception must end as a rejected call whose JSON string holds the fixed prefix and the
// exception's own text. The file has to exist, because a missing one is answered without asking
// the verifier.
TEST_F(SignatureCommands, AFailedVerificationIsRejectedWithItsText) {
  ThrowingVerifier verifier;
  signature::SignatureService service(verifier);
  use(service);
  const auto r = call("get_file_signature", path_args(make_file("app.exe")));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"blocking task failed: verifier crashed\"");
}

TEST_F(SignatureCommands, PeekQueuesUnverifiedPathsAndNeverVerifies) {
  const std::string path = make_file("app.exe");
  verifier_.answer(path, {TrustVerdict::Invalid, "Someone"});
  const std::string args = "{\"paths\":[" + json_text(" " + path) + "]}";
  // The leading space is gone from the answer and, in the next check, from the queue, so the
  // worker later gets the clean path. Pending comes with time 0 and no publisher, although the
  // fake already has a verdict ready.
  EXPECT_EQ(call("peek_file_signatures", args).json, "[" + answer(path, "pending", nullptr, 0, false) + "]");
  EXPECT_EQ(service_.queued_paths(), std::vector<std::string>{path});
  EXPECT_TRUE(verifier_.calls().empty());

  // The worker's turn verifies and caches it; the next peek finds it.
  service_.register_store(store_);
  // The test takes the worker's step itself, so it needs no waiting or timing. The step's result
  // tells that a path was really verified.
  ASSERT_EQ(service_.work_once(), signature::SignatureService::WorkerStep::Verified);
  EXPECT_EQ(call("peek_file_signatures", args).json,
            "[" + answer(path, "invalid", "Someone", kFirstCheck, true) + "]");
  EXPECT_TRUE(service_.queued_paths().empty());
}

// A missing file is answered as unknown, not pending, and is not queued. Its trailing space stays
// in the answer, whereas the pending answer in the test above is trimmed.
TEST_F(SignatureCommands, PeekAnswersUnknownWithThePathAsReceived) {
  const std::string missing = testing::utf8_path(dir_ / "gone.exe") + " ";
  const std::string args = "{\"paths\":[\"\"," + json_text(missing) + "]}";
  EXPECT_EQ(call("peek_file_signatures", args).json,
            "[" + answer("", "unknown", nullptr, 0, false) + "," + answer(missing, "unknown", nullptr, 0, false) + "]");
  EXPECT_EQ(call("peek_file_signatures", R"({"paths":[]})").json, "[]");
  EXPECT_TRUE(service_.queued_paths().empty());
  // An empty list is valid, but a missing key, a bare string, a number inside the list and null
  // are each refused.
  for (const char* bad : {"{}", R"({"paths":"a.exe"})", R"({"paths":[1]})", R"({"paths":null})"}) {
    EXPECT_FALSE(call("peek_file_signatures", bad).ok) << bad;
  }
}

// The page asks about a page of programs at a time; a list beyond the
// bound is refused before any path is looked up.
TEST_F(SignatureCommands, AListOfPathsIsBounded) {
  // For n = 2 this gives {"paths":["/bin/p0","/bin/p1"]}; the comma goes before each item except
  // the first.
  const auto paths = [](std::size_t n) {
    std::string json = R"({"paths":[)";
    for (std::size_t i = 0; i < n; ++i) json += (i ? ",\"/bin/p" : "\"/bin/p") + std::to_string(i) + "\"";
    return json + "]}";
  };
  // One above the bound must fail and exactly the bound must pass, so an off-by-one in either
  // direction shows. The message check also ties the constant to the figure 1000.
  const auto many = call("peek_file_signatures", paths(kMaxNameListLength + 1));
  EXPECT_FALSE(many.ok);
  EXPECT_NE(many.json.find("more than 1000"), std::string::npos) << many.json;
  EXPECT_TRUE(service_.queued_paths().empty());
  EXPECT_TRUE(call("peek_file_signatures", paths(kMaxNameListLength)).ok);
}

}  // namespace
}  // namespace pelvorn::commands
