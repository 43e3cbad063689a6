// The hardware facts ("signals") that describe this computer, before they are digested: the
// collector reads them as "KEY=value" lines, the parser turns the lines into normalised typed
// signals, throws placeholders away, keeps a bounded number of each kind and raises the
// machine flags the service should know about. Used by the machine identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::core {

// What a signal describes; the numbers are part of the machine report's wire format.
namespace signal_kind {
inline constexpr std::uint32_t kMachineKey = 1;  // added from the machine key, not collected
inline constexpr std::uint32_t kUuid = 2;
inline constexpr std::uint32_t kBoard = 3;
inline constexpr std::uint32_t kBios = 5;
inline constexpr std::uint32_t kMachineGuid = 6;
inline constexpr std::uint32_t kDisk = 7;
inline constexpr std::uint32_t kInstall = 8;
inline constexpr std::uint32_t kMac = 9;
inline constexpr std::uint32_t kVolume = 10;
inline constexpr std::uint32_t kGpu = 11;
inline constexpr std::uint32_t kCpu = 12;
inline constexpr std::uint32_t kMemory = 13;
inline constexpr std::uint32_t kHost = 14;
}  // namespace signal_kind

// Facts about the computer that the report carries as numbers.
namespace machine_flag {
inline constexpr std::uint32_t kVirtualMachine = 1;  // a model or vendor names a hypervisor
inline constexpr std::uint32_t kSoftwareKey = 3;     // the machine key is not a TPM key
inline constexpr std::uint32_t kNoHardwareId = 4;    // neither a product UUID nor a board serial
inline constexpr std::uint32_t kIncomplete = 6;      // the facts could not all be gathered
}  // namespace machine_flag

inline constexpr std::uint32_t kSignalWeight = 100;

struct RawSignal {
  std::string value;  // only 0-9 and A-Z, at least 4 of them
  std::uint32_t kind = 0;
  std::uint32_t weight = kSignalWeight;
  friend bool operator==(const RawSignal&, const RawSignal&) = default;
};

struct CollectedSignals {
  std::vector<RawSignal> signals;    // deduplicated, sorted by kind, then value
  std::vector<std::uint32_t> flags;  // in the order raised
};

// The value without white space at the ends, reduced to its ASCII letters (upper-cased) and
// digits; none when fewer than 4 remain, when it is a known firmware placeholder
// ("TOBEFILLEDBYOEM", 32 zeros, ...) or when every character is the same.
[[nodiscard]] std::optional<std::string> normalize_signal_value(std::string_view text);

// Whether the upper-cased text names a hypervisor ("VMWARE", "QEMU", "VIRTUAL MACHINE", ...).
[[nodiscard]] bool has_vm_marker(std::string_view text);

[[nodiscard]] std::optional<RawSignal> make_signal(std::uint32_t kind, std::string_view value);
void push_signal(std::vector<RawSignal>& signals, std::uint32_t kind, std::string_view value);
void push_memory_signal(std::vector<RawSignal>& signals, std::string_view text);

// First occurrences win: a repeated (kind, value) is dropped, and at most 2 disks, 2 network
// adapters and 1 signal of every other kind are kept; then sorted by kind, then by value.
[[nodiscard]] std::vector<RawSignal> dedupe_signals(std::vector<RawSignal> signals);

// Reads the collector's "KEY=value" lines (UTF-8) into signals and flags: flag 1 for a
// hypervisor's MODEL or VENDOR, flag 4 when no UUID or BOARD line had a value.
void parse_signal_lines(std::string_view text, std::vector<RawSignal>& signals,
                        std::vector<std::uint32_t>& flags);

// The "KEY=value" lines of this computer's facts, read in-process beneath `root` ("/" for the
// running system; a fixture tree in tests); none when the root folder cannot be read.
// Files that cannot be read (root-only serials, absent devices) simply give no line.
[[nodiscard]] std::optional<std::string> collect_signal_lines(const std::filesystem::path& root);

// The collection beneath `root`: flag 6 and no signals when it could not run or its lines are
// not UTF-8; otherwise the parsed, deduplicated signals. Blocking; never fails.
[[nodiscard]] CollectedSignals collect_signals(const std::filesystem::path& root = "/");

}  // namespace tessaron::core
