#include "storage/store_file_watch.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "platform/paths.hpp"

namespace pelvorn::storage {

namespace {

constexpr std::size_t kHeaderBytes = 100;
constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes

std::uint32_t big_endian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Page size times page count from a store file's header; absent for a
// file too short for one or whose first bytes are not a store's.
std::optional<std::int64_t> stated_size(const std::string& utf8_path) {
  std::ifstream in(platform::path_from_utf8(utf8_path), std::ios::binary);
  std::array<unsigned char, kHeaderBytes> h{};
  if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return std::nullopt;
  if (std::memcmp(h.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  const std::uint32_t page = big_endian(&h[16], 2);
  const std::int64_t page_size = page == 1 ? 65536 : page;
  return page_size * static_cast<std::int64_t>(big_endian(&h[28], 4));
}

}  // namespace

StoreFileWatch::StoreFileWatch(std::string utf8_path) : path_(std::move(utf8_path)), log_path_(path_ + "-wal") {}

void StoreFileWatch::record() {
  store_ = platform::file_identity(path_);
  log_ = platform::file_identity(log_path_);
}

WatchedFile StoreFileWatch::look_at_store() const {
  WatchedFile f;
  f.identity = platform::file_identity(path_);
  if (f.identity) f.stated_size = stated_size(path_);
  return f;
}

StoreFileFault StoreFileWatch::check(bool moved) {
  if (fault_ != StoreFileFault::none) return fault_;
  const auto found = [&](StoreFileFault f) { return fault_ = f; };
  if (moved || !store_) return found(StoreFileFault::replaced);
  // Another copy of the program checkpointing as this looks writes the
  // first page (with the new count) before the pages that lengthen the
  // file: a file shorter than it says is looked at again a little later.
  WatchedFile now = look_at_store();
  for (int again = 0; again < 3 && now.identity && now.identity->same_file(*store_) &&
                      (!now.stated_size || now.identity->size < *now.stated_size);
       ++again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = look_at_store();
  }
  if (!now.identity || !now.identity->same_file(*store_)) return found(StoreFileFault::replaced);
  if (!now.stated_size || now.identity->size < *now.stated_size) return found(StoreFileFault::truncated);
  const auto log = platform::file_identity(log_path_);
  if (!log_) {
    // Not made yet when the file was opened: the first one found is its.
    log_ = log;
  } else if (!log || !log->same_file(*log_)) {
    return found(StoreFileFault::log_gone);
  }
  return StoreFileFault::none;
}

}  // namespace pelvorn::storage
