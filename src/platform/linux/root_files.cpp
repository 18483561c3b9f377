/*
 * Creates folders, replaces files and reads them back with plain system calls, reporting failures
 * as text built from errno. replace_file writes the whole content to a sibling named with
 * random_suffix and only then renames it over the target, so a reader who opens the file gets the
 * old content or the new, not a part. read_plain_file checks the opened descriptor rather than the
 * path, so what it checks is what it reads.
 */
#include "platform/linux/root_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/linux/system_error.hpp"
#include "platform/linux/unique_fd.hpp"

namespace pelvorn::platform::linux_os {

std::expected<void, std::string> make_folders(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  std::filesystem::path done;
  for (const auto& part : path) {
    // Parents come before children: for /a/b the loop tries /, then /a, then /a/b.
    done /= part;
    if (::mkdir(done.c_str(), mode) == 0) {
      if (::chmod(done.c_str(), mode) != 0) return std::unexpected("chmod " + done.string() + ": " + last_errno_text());
    } else if (errno != EEXIST) {
      return std::unexpected("mkdir " + done.string() + ": " + last_errno_text());
    }
  }
  return {};
}

namespace {

std::string random_suffix() {
  std::uint8_t bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  // High half first: 0x3f gives "3f", so the eight bytes make 16 characters.
  for (auto b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 0xF]);
  }
  return s;
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view content, mode_t mode) {
  // A bare file name has no parent; "." keeps the temporary file in the same folder, since rename
  // cannot cross filesystems.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = folder / ("." + file.filename().string() + "." + random_suffix() + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name already taken is worth another random try.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected("create " + tmp.string() + ": " + last_errno_text());
  const auto fail = [&](const std::string& what) -> std::expected<void, std::string> {
    // The text is built first, because close and unlink may overwrite errno.
    const std::string err = what + ": " + last_errno_text();
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod " + tmp.string());
  std::size_t done = 0;
  while (done < content.size()) {
    // write may take fewer bytes than asked, so each pass continues at done.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write " + tmp.string());
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(fd) != 0) return fail("fsync " + tmp.string());
  if (::close(fd) != 0) {
    fd = -1;
    const std::string err = "close " + tmp.string() + ": " + last_errno_text();
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const std::string err = "rename " + file.string() + ": " + last_errno_text();
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  // The rename itself lasts only once the folder is on disk.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_plain_file(const std::filesystem::path& file,
                                                                       std::size_t limit) {
  const auto fail = [&](const std::string& why) { return std::unexpected("cannot read " + file.string() + ": " + why); };
  const linux_fd::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    // O_NOFOLLOW on a link gives ELOOP.
    if (errno == ELOOP) return fail("is not a regular file");
    return fail(last_errno_text());
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(last_errno_text());
  if (!S_ISREG(st.st_mode)) return fail("is not a regular file");
  const auto too_large = [&] { return fail("is larger than " + std::to_string(limit) + " bytes"); };
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
  // The file may grow while it is read: one byte past the limit tells.
  std::string content(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (content.size() > limit) return too_large();
      // Doubling stops at limit + 1. With a limit and a reported size of 100 the buffer holds 101
      // bytes: a file still of 100 leaves one byte free and ends when read gives 0, while one that
      // grew fills the buffer and is refused.
      content.resize(std::min(limit + 1, content.size() * 2));
    }
    const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_errno_text());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return content;
}

}  // namespace pelvorn::platform::linux_os
