/*
 * Answers signature questions about executables from a cache keyed by path, size and modified
 * time, and leaves slow verification to a worker. A lookup that misses queues the path and reports
 * it as pending; the worker pops it, verifies it and stores the result, so a later lookup of the
 * unchanged file finds it. Callers pass their own store to lookups, while the worker uses the
 * registered one, which must be set before queued paths can be handled. Only that handle is
 * guarded by the mutex here.
 */
#include "signature/signature_service.hpp"

#include <chrono>
#include <thread>
#include <unordered_map>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "platform/file_metadata.hpp"
#include "storage/signature.hpp"

namespace pelvorn::signature {

namespace {

// Unknown leaves the switch for the final return, so a value outside the listed verdicts also
// becomes Unknown.
SignatureStatus status_of(platform::TrustVerdict v) {
  switch (v) {
    case platform::TrustVerdict::Valid: return SignatureStatus::Valid;
    case platform::TrustVerdict::Invalid: return SignatureStatus::Invalid;
    case platform::TrustVerdict::Unsigned: return SignatureStatus::Unsigned;
    case platform::TrustVerdict::Unknown: break;
  }
  return SignatureStatus::Unknown;
}

}  // namespace

std::optional<FileStamp> read_file_stamp(const std::string& path) {
  const auto m = platform::file_metadata(path);
  if (!m) return std::nullopt;
  return FileStamp{m->size, m->modified_ms};
}

SignatureService::SignatureService(platform::SignatureVerifier& verifier, Clock now)
    : verifier_(verifier), now_(std::move(now)) {}

// An empty Clock tests false, so a service built without one uses the wall clock.
std::int64_t SignatureService::now() const { return now_ ? now_() : wall_clock_ms(); }

void SignatureService::register_store(storage::StorageHandle store) {
  std::lock_guard lock(store_mutex_);
  store_ = std::move(store);
}

std::optional<SignatureInfo> SignatureService::lookup_signature(storage::Storage& store, std::string_view path) {
  const std::string trimmed(text::trim(path));
  if (trimmed.empty()) return std::nullopt;
  const auto stamp = read_file_stamp(trimmed);
  if (!stamp) return std::nullopt;
  // Two layers: the outer result fails when the cache cannot be read, the inner one is empty on a
  // miss. Only a miss reaches the queue; a failed read gives no answer and queues nothing.
  auto cached = storage::get_cached_signature(store, trimmed, stamp->size, stamp->modified_ms);
  if (!cached) return std::nullopt;
  if (*cached) return std::move(**cached);
  queue_.push(trimmed);
  SignatureInfo pending;
  pending.path = trimmed;
  pending.status = SignatureStatus::Pending;
  return pending;
}

std::vector<std::optional<SignatureInfo>> SignatureService::signatures_for_connections(
    storage::Storage& store, const std::vector<ConnectionRecord>& records) {
  // Many connections share a program: each path is looked up once.
  std::unordered_map<std::string_view, std::size_t> first_of_path;
  std::vector<std::optional<SignatureInfo>> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    if (!r.executable_path) {
      out.emplace_back();
      continue;
    }
    // The map stores the index the entry is about to get. For paths A, none, A, the first record
    // stores A at 0, the second adds an empty entry, and the third copies out[0]. Keys are views
    // into the records and are compared untrimmed.
    auto [first, inserted] = first_of_path.try_emplace(*r.executable_path, out.size());
    out.push_back(inserted ? lookup_signature(store, *r.executable_path) : out[first->second]);
  }
  return out;
}

SignatureInfo SignatureService::verify_file_signature(const std::string& path) {
  SignatureInfo info;
  info.path = path;
  info.checked_at = now();
  // Trimming serves only the emptiness test; the path is checked and verified as given.
  // Directories and other non-regular files stop here as Unknown, with checked_at already set.
  const auto meta = text::trim(path).empty() ? std::nullopt : platform::file_metadata(path);
  if (!meta || !meta->is_regular_file) {
    info.status = SignatureStatus::Unknown;
    return info;
  }
  const platform::FileSignatureCheck check = verifier_.verify(path);
  info.status = status_of(check.verdict);
  info.publisher = check.publisher;
  info.subject = check.publisher;
  return info;
}

void SignatureService::store_result(storage::Storage& store, const SignatureInfo& info, const FileStamp& stamp) {
  // A failed write only means the file is verified again later.
  (void)storage::put_cached_signature(store, info, stamp.size, stamp.modified_ms);
}

SignatureInfo SignatureService::check_and_cache_signature(const std::string& path, storage::Storage& store) {
  SignatureInfo info = verify_file_signature(path);
  if (const auto stamp = read_file_stamp(path)) {
    store_result(store, info, *stamp);
    // Set after storing, so the flag marks only the returned copy and not the info handed to the
    // store.
    info.cached = true;
  }
  return info;
}

SignatureService::WorkerStep SignatureService::work_once() {
  const auto path = queue_.try_pop();
  return path ? work_on(*path) : WorkerStep::Idle;
}

SignatureService::WorkerStep SignatureService::work_on(const std::string& path) {
  storage::StorageHandle store;
  {
    // The lock covers just the copy of the handle, so register_store need not wait for a slow
    // verification.
    std::lock_guard lock(store_mutex_);
    store = store_;
  }
  // Tested before verifying, since without a store the result would be lost. The path has already
  // left the queue; a later lookup that misses queues it again.
  if (!store) return WorkerStep::NoStore;
  const SignatureInfo info = verify_file_signature(path);
  if (const auto stamp = read_file_stamp(path)) store_result(*store, info, *stamp);
  return WorkerStep::Verified;
}

void SignatureService::run_worker() {
  using namespace std::chrono_literals;
  // Asleep on the queue while it is empty; at most about twenty files a
  // second while it is not.
  for (;;) {
    work_on(queue_.wait_pop());
    std::this_thread::sleep_for(50ms);
  }
}

std::vector<std::string> SignatureService::queued_paths() const { return queue_.snapshot(); }

// The service keeps only a reference to its verifier, so release() gives up ownership and the
// verifier outlives every use.
SignatureService& process_signature_service() {
  // Never destroyed: the detached worker thread uses it until the process
  // ends.
  static SignatureService* service = new SignatureService(*platform::system_signature_verifier().release());
  return *service;
}

}  // namespace pelvorn::signature
