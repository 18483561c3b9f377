#pragma once
// Signature status of executables without stalling the monitor: lookups
// answer from the signature cache while the file is unchanged, and queue
// any other path for the worker thread "pelvorn-sig", which verifies one
// file at a time and stores the result.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/distinct_queue.hpp"
#include "platform/signature_verifier.hpp"
#include "records/connection.hpp"
#include "records/signature.hpp"
#include "storage/storage.hpp"

namespace pelvorn::signature {

// Size and last-modified time of a file, as the cache compares them.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ms = 0;  // 0 for a time before the epoch
};

// Follows links; absent when the metadata cannot be read.
std::optional<FileStamp> read_file_stamp(const std::string& path);

class SignatureService {
 public:
  using Clock = std::function<std::int64_t()>;
  static constexpr std::size_t kQueueLimit = 32;
  static constexpr const char* kWorkerName = "pelvorn-sig";

  explicit SignatureService(platform::SignatureVerifier& verifier, Clock now = {});
  SignatureService(const SignatureService&) = delete;
  SignatureService& operator=(const SignatureService&) = delete;

  // The store the worker writes to; replaces (releases) an earlier one.
  void register_store(storage::StorageHandle store);

  // The cached answer for the (trimmed) path while the file is unchanged,
  // else a "pending" answer after queueing the path. Absent for an empty
  // path, a file whose metadata cannot be read, or a failed cache read.
  std::optional<SignatureInfo> lookup_signature(storage::Storage& store, std::string_view path);

  // One entry per record, absent for a record without executable path.
  std::vector<std::optional<SignatureInfo>> signatures_for_connections(storage::Storage& store,
                                                                       const std::vector<ConnectionRecord>& records);

  // Verifies now (slow). "unknown" for an empty path or one that names no
  // existing file.
  SignatureInfo verify_file_signature(const std::string& path);

  // Verifies now and stores the result when the file's metadata can be
  // read (then "cached" is true, even if the write failed).
  SignatureInfo check_and_cache_signature(const std::string& path, storage::Storage& store);

  enum class WorkerStep {
    Idle,      // nothing queued
    NoStore,   // no store registered: the path was dropped
    Verified,  // one path verified (and stored when its metadata read)
  };
  // One turn of the worker: takes the oldest queued path and handles it.
  WorkerStep work_once();
  // The body of "pelvorn-sig": handles every queued path in turn, pausing
  // 50 ms after each, asleep on the queue while it is empty.
  [[noreturn]] void run_worker();

  std::vector<std::string> queued_paths() const;

 private:
  std::int64_t now() const;
  void store_result(storage::Storage& store, const SignatureInfo& info, const FileStamp& stamp);

  platform::SignatureVerifier& verifier_;
  Clock now_;
  WorkerStep work_on(const std::string& path);

  WaitingDistinctQueue<std::string> queue_{kQueueLimit};
  std::mutex store_mutex_;
  storage::StorageHandle store_;
};

// The process-wide service with the system's verifier; lives until exit.
SignatureService& process_signature_service();

}  // namespace pelvorn::signature
