// The autostart entry as an XDG autostart desktop entry: the desktop
// session starts the Exec line of every "*.desktop" file in
// $XDG_CONFIG_HOME/autostart at log-in.
//
// Exec is written twice escaped, as the desktop entry format wants it: the
// path inside its double quotes has '"', '`', '$' and '\' escaped with a
// backslash and '%' doubled, then the whole value gets the string escapes
// ("\\", "\n", "\t", "\r"). Reading undoes the string escapes only, so the
// command line compared and stored is the Exec line as the session runs it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/text.hpp"
#include "platform/autostart.hpp"
#include "platform/linux/xdg_dirs.hpp"
#include "platform/paths.hpp"

namespace pelvorn::platform {

namespace {

constexpr std::string_view kEntryFile = "pelvorn.desktop";
// An entry larger than this is not ours and is not read.
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;

// Reading, writing and removing all get their path here, so they act on the same file.
std::expected<std::filesystem::path, std::string> entry_path() {
  auto config = linux_dirs::xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected("autostart folder: " + config.error());
  return *config / "autostart" / kEntryFile;
}

// Adds the string escapes, the second of the two layers on Exec: the command "/opt/a\$b" --tray is
// stored as "/opt/a\\$b" --tray. An unescaped line break would end the Exec line and turn the rest
// into another key.
std::string escape_string_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  // exec_of trims each value, so a leading space would be lost on reading; written as \s it
  // survives. A leading tab has already become \t by now.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// Undoes escape_string_value in a single pass, so the result of one escape is not read as the
// start of another: \\n gives a backslash and an n, not a line break.
std::string unescape_string_value(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, so a \$ in the file reaches autostart_program still
      // escaped.
      default: out += '\\'; out += s[i];
    }
  }
  return out;
}

bool is_true(std::string_view v) { return text::trim(v) == "true"; }

// The Exec line of the [Desktop Entry] group; none when the entry has none
// or the session is told to skip it (Hidden, or the desktop's own switch).
std::optional<std::string> exec_of(std::string_view file) {
  // Held until the whole file is read, since a Hidden or X-GNOME-Autostart-enabled line after Exec
  // still cancels the entry. With several Exec lines the last one wins.
  std::optional<std::string> exec;
  bool in_main_group = false;
  std::istringstream in{std::string(file)};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view l = text::trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      // Keys under any other header are skipped, so an Exec in another group does not replace the
      // main one.
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim(l.substr(0, eq));
    const std::string_view value = text::trim(l.substr(eq + 1));
    if (key == "Exec") {
      exec = unescape_string_value(value);
    } else if (key == "Hidden" && is_true(value)) {
      return std::nullopt;
    } else if (key == "X-GNOME-Autostart-enabled" && text::trim(value) == "false") {
      return std::nullopt;
    }
  }
  return exec;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Writes a temporary file and renames it over the target, so a reader finds the old entry or the
// new one, not a half-written one. A failed write, close or rename leaves the old entry in place.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + path_text(file.parent_path()) + ": " + ec.message());
  // Kept in the target's folder because rename cannot cross file systems. The process id keeps two
  // running processes from writing into the same temporary file.
  const auto temp = file.parent_path() / ("." + file.filename().string() + ".tmp-" + std::to_string(getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("cannot write " + path_text(temp) + ": " + errno_text(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close and unlink may overwrite errno.
      const int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected("cannot write " + path_text(temp) + ": " + errno_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the rename waits for its result.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected("cannot write " + path_text(temp) + ": " + errno_text(e));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected("cannot replace " + path_text(file) + ": " + errno_text(e));
  }
  return {};
}

class DesktopAutostartEntry final : public AutostartEntry {
 public:
  std::expected<std::string, std::string> read() override {
    auto file = entry_path();
    if (!file) return std::unexpected(file.error());
    // A missing, oversized, unreadable or switched-off entry gives this same error; only a failure
    // of entry_path reads differently.
    const auto not_set = std::unexpected(std::string(kAutostartNotSet));
    std::error_code ec;
    const auto size = std::filesystem::file_size(*file, ec);
    if (ec || size > kMaxEntryBytes) return not_set;
    std::ifstream in(*file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets the fail state without end-of-file, so an entry that cannot be opened
    // also counts as not set.
    if (!in && !in.eof()) return not_set;
    auto exec = exec_of(content);
    if (!exec) return not_set;
    return text::utf8_lossy(*exec);
  }

  std::expected<void, std::string> write(std::string_view command) override {
    auto file = entry_path();
    if (!file) return std::unexpected(file.error());
    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Pelvorn\n"
        "Comment=Network visibility and firewall control, started in the tray\n"
        "Exec=" +
        escape_string_value(command) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    if (auto r = write_file_atomically(*file, content); !r) return std::unexpected("autostart write failed: " + r.error());
    return {};
  }

  // Removing an entry that does not exist succeeds: filesystem::remove then returns false without
  // setting ec.
  std::expected<void, std::string> remove() override {
    auto file = entry_path();
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    if (ec) return std::unexpected("autostart remove failed: " + path_text(*file) + ": " + ec.message());
    return {};
  }
};

}  // namespace

// /opt/a$b becomes "/opt/a\$b" --tray, and a % in the path becomes %%. Only the quoting is added
// here; write puts the string escapes on top.
std::string autostart_command(const std::filesystem::path& executable) {
  std::string quoted = "\"";
  for (char c : path_text(executable)) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\" --tray";
}

// Takes the first word of a command in the form read returns and undoes the quoting of
// autostart_command; arguments such as --tray are dropped.
std::optional<std::filesystem::path> autostart_program(std::string_view command) {
  const std::string_view line = text::trim(command);
  if (line.empty()) return std::nullopt;
  std::string word;
  if (line.front() == '"') {
    // Stops at the first unescaped quote or at the end of the line. An escaped quote is consumed
    // together with its backslash, so it cannot end the loop.
    for (std::size_t i = 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        word += line[++i];
      } else if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') {
        word += line[++i];
      } else {
        word += line[i];
      }
    }
  } else {
    for (std::size_t i = 0; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) {
      // Outside quotes only %% is folded into one; a backslash stays as it is.
      if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
      word += line[i];
    }
  }
  if (word.empty()) return std::nullopt;
  return std::filesystem::path(word);
}

std::string_view autostart_entry_label() { return "XDG autostart"; }

std::unique_ptr<AutostartEntry> make_autostart_entry() { return std::make_unique<DesktopAutostartEntry>(); }

}  // namespace pelvorn::platform
