/*
 * Reports whether a path is a regular file, its size and its modification time in Unix
 * milliseconds. One attribute query by path answers for ordinary entries; a reparse point goes
 * through std::filesystem instead, because the query describes the link and not its target. On
 * both routes a failed lookup gives nullopt and a time before 1970 becomes 0.
 */
#include "platform/file_metadata.hpp"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/text.hpp"
#include "platform/paths.hpp"

namespace pelvorn::platform {

namespace {

// FILETIME counts 100 ns steps since 1601-01-01.
std::int64_t unix_ms(const FILETIME& ft) {
  constexpr std::int64_t kEpochDelta = 116'444'736'000'000'000;  // 1601 to 1970 in 100 ns
  const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                                       ft.dwLowDateTime);
  // One millisecond is 10,000 steps, and the division drops the remainder: kEpochDelta + 25,000
  // gives 2.
  return ticks < kEpochDelta ? 0 : (ticks - kEpochDelta) / 10'000;
}

// A link: ask the file system for its target.
std::optional<FileMetadata> followed(std::string_view utf8_path) {
  namespace fs = std::filesystem;
  const fs::path p = path_from_utf8(utf8_path);
  std::error_code ec;
  const auto st = fs::status(p, ec);
  // A link whose target is gone counts as absent.
  if (ec || !fs::exists(st)) return std::nullopt;
  FileMetadata m;
  m.is_regular_file = fs::is_regular_file(st);
  // file_size reports an error for a directory, which would turn a valid link into nullopt.
  if (m.is_regular_file) {
    const auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    m.size = static_cast<std::int64_t>(size);
  }
  const auto written = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  using namespace std::chrono;
  // The file clock has its own epoch, so to_sys must convert the time before it is counted from
  // 1970.
  const auto ms = duration_cast<milliseconds>(file_clock::to_sys(written).time_since_epoch()).count();
  m.modified_ms = ms < 0 ? 0 : static_cast<std::int64_t>(ms);
  return m;
}

}  // namespace

std::optional<FileMetadata> file_metadata(std::string_view utf8_path) {
  const std::u16string wide = text::utf8_to_utf16(utf8_path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(reinterpret_cast<LPCWSTR>(wide.c_str()), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return followed(utf8_path);
  FileMetadata m;
  m.is_regular_file = !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  m.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  m.modified_ms = unix_ms(data.ftLastWriteTime);
  return m;
}

}  // namespace pelvorn::platform
