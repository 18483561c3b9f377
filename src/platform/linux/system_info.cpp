/*
 * Reads processor times, memory size and the display adapter's name from the text files Linux
 * offers under /proc and /sys. The parsers for processor and memory work on plain text, and thin
 * readers feed them the real files, so they can run on any sample. The adapter lookup takes its
 * folders as arguments in the same way and joins the kernel's device ids with a pci.ids name list.
 * A missing file or unusable content gives an empty optional, not an error text.
 */
#include "platform/system_info.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/text.hpp"

namespace pelvorn::platform {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Accepts a string only when all of it is decimal digits that fit 64 bits: "12" passes, while "",
// "12a" and "-1" do not.
std::optional<std::uint64_t> to_u64(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Splits at runs of blanks and tabs.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of the line leave an empty stretch here, which is not a field. The views
    // point into the caller's line and last no longer than it does.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::string> uevent_value(const std::string& uevent, std::string_view key) {
  std::istringstream in(uevent);
  std::string line;
  while (std::getline(in, line)) {
    // The '=' must follow the key directly, so a longer key that merely starts with this one is
    // not taken for it.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

// Looks a vendor and device id (four hex digits each, lower case) up in a
// pci.ids file: vendor lines start at column 0, device lines with one tab.
std::optional<std::string> pci_ids_name(const std::filesystem::path& pci_ids, const std::string& vendor,
                                        const std::string& device) {
  std::ifstream in(pci_ids);
  if (!in) return std::nullopt;
  std::string line;
  std::optional<std::string> vendor_name;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (vendor_name) break;  // past the vendor's device list
      // A vendor line is the id, a blank and the name, as in "abcd  Some Vendor"; the trim takes
      // the second blank.
      if (line.size() > 6 && text::iequals_ascii(std::string_view(line).substr(0, 4), vendor) && line[4] == ' ') {
        vendor_name = std::string(text::trim(std::string_view(line).substr(5)));
      }
      continue;
    }
    // Device lines count only below the wanted vendor, since device ids repeat between vendors. A
    // second tab marks a subsystem line, which is passed over.
    if (!vendor_name || line.size() < 7 || line[1] == '\t') continue;
    if (text::iequals_ascii(std::string_view(line).substr(1, 4), device) && line[5] == ' ') {
      return *vendor_name + " " + std::string(text::trim(std::string_view(line).substr(6)));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessorTimes> parse_proc_stat(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = fields(line);
    // Only the summary line is used; "cpu0", "cpu1" and so on are separate words and do not match.
    if (f.empty() || f[0] != "cpu") continue;
    if (f.size() < 5) return std::nullopt;
    // user nice system idle iowait irq softirq steal (guest and guest_nice
    // are already inside user and nice).
    ProcessorTimes t;
    // Fields 4 and 5, idle and iowait, count towards the total only. "cpu 10 0 5 80 5" gives a
    // total of 100 and a busy time of 15. The counters grow from boot, so a load figure needs the
    // difference of two readings.
    for (std::size_t i = 1; i < f.size() && i <= 8; ++i) {
      const auto v = to_u64(f[i]);
      if (!v) return std::nullopt;
      t.total += *v;
      if (i != 4 && i != 5) t.busy += *v;
    }
    return t;
  }
  return std::nullopt;
}

std::optional<MemoryStatus> parse_meminfo(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::optional<std::uint64_t> total, available;
  while (std::getline(in, line)) {
    const auto f = fields(line);
    if (f.size() < 2) continue;
    const auto kib = to_u64(f[1]);
    if (!kib) continue;
    // The file gives KiB, the result is in bytes: 16384 becomes 16777216.
    if (f[0] == "MemTotal:") total = *kib * 1024;
    if (f[0] == "MemAvailable:") available = *kib * 1024;
  }
  if (!total || !available) return std::nullopt;
  // Capping the available amount at the total lets callers subtract the two without wrapping below
  // zero.
  return MemoryStatus{*total, std::min(*available, *total)};
}

std::optional<ProcessorTimes> read_processor_times() {
  const auto text = read_file("/proc/stat");
  return text ? parse_proc_stat(*text) : std::nullopt;
}

std::optional<MemoryStatus> read_memory_status() {
  const auto text = read_file("/proc/meminfo");
  return text ? parse_meminfo(*text) : std::nullopt;
}

std::optional<std::string> read_display_adapter_name_at(const std::filesystem::path& class_drm,
                                                        const std::filesystem::path& pci_ids) {
  std::error_code ec;
  std::filesystem::directory_iterator it(class_drm, ec);
  if (ec) return std::nullopt;
  // Cards are "card0", "card1", ...; their connectors ("card0-HDMI-A-1")
  // and render nodes are skipped.
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> cards;
  for (const auto& entry : it) {
    const auto name = entry.path().filename().string();
    if (name.rfind("card", 0) != 0) continue;
    // The whole rest of the name must be a number, so "card0-HDMI-A-1" fails here. Sorting by that
    // number puts card2 before card10, which sorting by name would not.
    if (const auto n = to_u64(std::string_view(name).substr(4))) cards.emplace_back(*n, entry.path());
  }
  std::sort(cards.begin(), cards.end());
  for (const auto& [n, card] : cards) {
    const auto uevent = read_file(card / "device" / "uevent");
    if (!uevent) continue;
    const auto driver = uevent_value(*uevent, "DRIVER");
    const auto pci_id = uevent_value(*uevent, "PCI_ID");
    // The expected form is four digits, a colon and four digits, nine characters in all.
    if (pci_id && pci_id->size() == 9 && (*pci_id)[4] == ':') {
      if (auto name = pci_ids_name(pci_ids, text::ascii_lower(pci_id->substr(0, 4)),
                                   text::ascii_lower(pci_id->substr(5)))) {
        return name;
      }
    }
    // Without a listed name the driver and the raw id stand in, as in "drv (ABCD:1234)", or
    // whichever of the two exists. A card with neither is passed over for the next one.
    std::string name = driver ? std::string(text::trim(*driver)) : std::string();
    if (pci_id) name += name.empty() ? *pci_id : " (" + *pci_id + ")";
    if (!text::trim(name).empty()) return name;
  }
  return std::nullopt;
}

std::optional<std::string> read_display_adapter_name() {
  for (const char* ids : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    if (std::filesystem::exists(ids)) return read_display_adapter_name_at("/sys/class/drm", ids);
  }
  // With no list installed the empty path fails to open, so the driver and id text is used.
  return read_display_adapter_name_at("/sys/class/drm", {});
}

}  // namespace pelvorn::platform
