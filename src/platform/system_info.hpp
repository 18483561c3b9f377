#pragma once
// Processor load, physical memory and the display adapter's name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelvorn::platform {

// Cumulative processor time of all logical processors, in the system's own
// ticks: `busy` is every non-idle tick, `total` every tick.
struct ProcessorTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// Windows: GetSystemTimes. Linux: the "cpu" line of /proc/stat (idle and
// iowait count as idle). Absent when it cannot be read.
std::optional<ProcessorTimes> read_processor_times();

// Windows: GlobalMemoryStatusEx (total and available physical memory).
// Linux: MemTotal and MemAvailable of /proc/meminfo. Absent when it cannot
// be read.
std::optional<MemoryStatus> read_memory_status();

// Load in percent between two readings (0 when no tick passed).
float processor_load_percent(const ProcessorTimes& earlier, const ProcessorTimes& later);

// Description of the first display adapter, trimmed; absent when none is
// known. Windows: the "DriverDesc" value of the display-adapter device
// class's first instance (HKLM, key SYSTEM\CurrentControlSet\Control\Class
// \{4d36e968-e325-11ce-bfc1-08002be10318}\0000). Linux: the first DRM card
// under /sys/class/drm: its PCI vendor and device names from the system's
// pci.ids when that file exists, else its driver and PCI id, such as
// "i915 (8086:3E92)".
std::optional<std::string> read_display_adapter_name();

#ifdef _WIN32
// The decoding of a raw "DriverDesc" REG_SZ value: UTF-16LE units (an odd
// last byte ignored) up to the first zero unit, unpaired surrogates as
// U+FFFD, trimmed; empty gives absent.
std::optional<std::string> decode_driver_desc(const std::string& raw);
// The "DriverDesc" read from another key under HKEY_CURRENT_USER (tests use
// a key of their own).
std::optional<std::string> read_driver_desc_in_current_user(const std::wstring& subkey);
#else
// The Linux readers over other roots (tests hand them fixtures).
std::optional<ProcessorTimes> parse_proc_stat(const std::string& text);
std::optional<MemoryStatus> parse_meminfo(const std::string& text);
std::optional<std::string> read_display_adapter_name_at(const std::filesystem::path& class_drm,
                                                        const std::filesystem::path& pci_ids);
#endif

}  // namespace pelvorn::platform
