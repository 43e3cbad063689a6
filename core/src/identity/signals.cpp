/*
 * Turns a block of "KEY=value" lines collected under a root folder into normalised identity
 * signals and machine flags. collect_signals rejects text that is absent or not UTF-8, then
 * parse_signal_lines trims each line and routes it: known keys become RawSignal entries through
 * normalize_signal_value, MEMBYTES becomes a whole-gigabyte memory signal, and MODEL or VENDOR
 * values are scanned for virtual-machine markers. dedupe_signals then keeps the first copy of each
 * kind and value pair, caps disk and MAC signals at two and every other kind at one, and sorts by
 * kind then value.
 */
#include "tessaron/core/identity/signals.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core {
namespace {

// Values that firmware vendors leave in fields nobody programmed.
constexpr std::string_view kPlaceholders[] = {
    "NONE",
    "NULL",
    "UNKNOWN",
    "INVALID",
    "XXXXXXXX",
    "TOBEFILLED",
    "SERIALNUMBER",
    "NOTSPECIFIED",
    "DEFAULTSTRING",
    "NOTAPPLICABLE",
    "TOBEFILLEDBYOEM",
    "SYSTEMPRODUCTNAME",
    "SYSTEMSERIALNUMBER",
    "SYSTEMMANUFACTURER",
    "CHASSISSERIALNUMBER",
    "BASEBOARDSERIALNUMBER",
    "03000200040005000006000700080009",
    "00000000000000000000000000000000",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
};

// Matched as substrings anywhere in the output of upper_for_markers, so the space in "VIRTUAL
// MACHINE" must survive that step, and it does because spaces are ASCII.
constexpr std::string_view kVmMarkers[] = {
    "VMWARE",    "VIRTUALBOX", "INNOTEK",         "QEMU", "KVM", "XEN",
    "PARALLELS", "BOCHS",      "VIRTUAL MACHINE",
};

// The lower-case characters beyond ASCII whose full upper-case form holds ASCII letters. A form
// that goes on with a combining mark ("J" and a caron) breaks a marker after its letter.
struct AsciiUpper {
  char32_t c;
  std::string_view upper;
  bool mark_follows;
};
// Searched linearly for each non-ASCII code point, so order carries no meaning.
constexpr AsciiUpper kAsciiUppers[] = {
    {0x00DF, "SS", false},  {0x0131, "I", false},   {0x017F, "S", false},  {0x01F0, "J", true},
    {0x1E96, "H", true},    {0x1E97, "T", true},    {0x1E98, "W", true},   {0x1E99, "Y", true},
    {0x1E9A, "A", true},    {0xFB00, "FF", false},  {0xFB01, "FI", false}, {0xFB02, "FL", false},
    {0xFB03, "FFI", false}, {0xFB04, "FFL", false}, {0xFB05, "ST", false}, {0xFB06, "ST", false},
};

// The text upper-cased as far as a marker can tell: ASCII letters and the characters above by
// their upper-case letters; every other character, which cannot be part of an ASCII marker,
// as "\x01".
std::string upper_for_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = utf8::decode_at(text, pos);
    pos += step.length;
    const char32_t c = step.code_point;
    // ASCII passes through with only a to z shifted to upper case, so spaces and digits keep their
    // place inside markers.
    if (c < 0x80) {
      const char ch = static_cast<char>(c);
      out.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
      continue;
    }
    const auto* found = std::find_if(std::begin(kAsciiUppers), std::end(kAsciiUppers),
                                     [c](const AsciiUpper& u) { return u.c == c; });
    if (found == std::end(kAsciiUppers)) {
      // A separator byte rather than nothing, so letters on both sides of a foreign character
      // cannot join into a marker: "QE", a foreign character, then "MU" never yields "QEMU".
      out.push_back('\x01');
      continue;
    }
    out.append(found->upper);
    // For example, U+01F0 becomes "J\x01", so the J can end a marker but cannot run on into the
    // next letter.
    if (found->mark_follows) out.push_back('\x01');
  }
  return out;
}

// The text without Unicode white space at either end (the text is well-formed UTF-8).
std::string trim(std::string_view text) {
  const auto decoded = utf8::decode(text);
  // Text that does not decode is returned unchanged.
  return decoded ? utf8::encode(utf8::trim(*decoded)) : std::string(text);
}

std::uint32_t kind_limit(std::uint32_t kind) {
  // Disk and MAC signals may appear twice per machine; every other kind once.
  return kind == signal_kind::kDisk || kind == signal_kind::kMac ? 2 : 1;
}

// Exact, case-sensitive match against upper-case names; "uuid" is not a key.
std::optional<std::uint32_t> kind_of_key(std::string_view key) {
  static constexpr std::pair<std::string_view, std::uint32_t> kKeys[] = {
      {"UUID", signal_kind::kUuid}, {"BOARD", signal_kind::kBoard},
      {"BIOS", signal_kind::kBios}, {"MACHINEGUID", signal_kind::kMachineGuid},
      {"DISK", signal_kind::kDisk}, {"INSTALL", signal_kind::kInstall},
      {"MAC", signal_kind::kMac},   {"VOLUME", signal_kind::kVolume},
      {"GPU", signal_kind::kGpu},   {"CPU", signal_kind::kCpu},
      {"HOST", signal_kind::kHost},
  };
  for (const auto& [name, kind] : kKeys) {
    if (key == name) return kind;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // std::from_chars does not accept a leading '+', so one is dropped here; "++5" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters fail the parse, so "16GB" gives no value; an empty string also fails.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> normalize_signal_value(std::string_view text) {
  // White space at the ends goes with every other character that is not an ASCII letter or
  // digit, so the value needs no trimming of its own.
  std::string value;
  value.reserve(text.size());
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      value.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      value.push_back(c);
    } else if (c >= 'a' && c <= 'z') {
      value.push_back(static_cast<char>(c - 'a' + 'A'));
    }
  }
  // For example, "ab-1" normalises to "AB1", three characters, and is rejected.
  if (value.size() < 4) return std::nullopt;
  // Compared after normalisation, so "To Be Filled By O.E.M." becomes "TOBEFILLEDBYOEM" and
  // matches.
  for (const std::string_view placeholder : kPlaceholders) {
    if (value == placeholder) return std::nullopt;
  }
  // Rejects runs of a single character such as "0000" or "AAAAAA"; front() is safe because the
  // value has at least four characters.
  if (std::all_of(value.begin(), value.end(), [&](char c) { return c == value.front(); })) {
    return std::nullopt;
  }
  return value;
}

bool has_vm_marker(std::string_view text) {
  const std::string upper = upper_for_markers(text);
  for (const std::string_view marker : kVmMarkers) {
    if (upper.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::optional<RawSignal> make_signal(std::uint32_t kind, std::string_view value) {
  auto normalised = normalize_signal_value(value);
  if (!normalised) return std::nullopt;
  // Every signal gets the same weight, whatever its kind.
  return RawSignal{std::move(*normalised), kind, kSignalWeight};
}

void push_signal(std::vector<RawSignal>& signals, std::uint32_t kind, std::string_view value) {
  if (auto signal = make_signal(kind, value)) signals.push_back(std::move(*signal));
}

void push_memory_signal(std::vector<RawSignal>& signals, std::string_view text) {
  push_signal(signals, signal_kind::kMemory, text);
}

// The first occurrence wins, so input order decides which two disks or MACs are kept.
std::vector<RawSignal> dedupe_signals(std::vector<RawSignal> signals) {
  std::vector<RawSignal> kept;
  for (RawSignal& signal : signals) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const RawSignal& k) {
      return k.kind == signal.kind && k.value == signal.value;
    });
    if (seen) continue;
    const auto of_kind = std::count_if(kept.begin(), kept.end(),
                                       [&](const RawSignal& k) { return k.kind == signal.kind; });
    // Runs after the duplicate check, so a repeat never uses up a slot of its kind.
    if (static_cast<std::uint32_t>(of_kind) >= kind_limit(signal.kind)) continue;
    kept.push_back(std::move(signal));
  }
  // Kind and value pairs are unique by now, so this order fully determines the result.
  std::stable_sort(kept.begin(), kept.end(), [](const RawSignal& a, const RawSignal& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.value < b.value;  // bytewise: a prefix sorts first
  });
  return kept;
}

void parse_signal_lines(std::string_view text, std::vector<RawSignal>& signals,
                        std::vector<std::uint32_t>& flags) {
  // Set only by a UUID or BOARD line with a non-empty value, even if that value later normalises
  // to nothing.
  bool hardware_id_line = false;
  const auto raise = [&flags](std::uint32_t flag) {
    if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
  };
  while (!text.empty()) {
    const std::size_t line_end = text.find('\n');
    std::string_view line = text.substr(0, line_end);
    // A last line without a newline is still read.
    text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    // Only the first '=' splits the line, so a value may itself contain '='.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (value.empty()) continue;

    if (key == "MEMBYTES") {
      if (const auto bytes = parse_u64(value)) {
        // Shifting by 30 rounds down to whole GiB: 17179869184 gives "MEM16GB", and 8589934591
        // gives "MEM7GB".
        push_memory_signal(signals, "MEM" + std::to_string(*bytes >> 30) + "GB");
      }
    } else if (key == "MODEL" || key == "VENDOR") {
      if (has_vm_marker(value)) raise(machine_flag::kVirtualMachine);
    } else if (const auto kind = kind_of_key(key)) {
      if (*kind == signal_kind::kUuid || *kind == signal_kind::kBoard) hardware_id_line = true;
      push_signal(signals, *kind, value);
    }
  }
  // Added when no UUID or BOARD line with a non-empty value was seen.
  if (!hardware_id_line) flags.push_back(machine_flag::kNoHardwareId);
}

CollectedSignals collect_signals(const std::filesystem::path& root) {
  CollectedSignals collected;
  const auto lines = collect_signal_lines(root);
  // Missing or non-UTF-8 text yields only the incomplete flag and no signals.
  if (!lines || !utf8::is_valid(*lines)) {
    collected.flags.push_back(machine_flag::kIncomplete);
    return collected;
  }
  parse_signal_lines(*lines, collected.signals, collected.flags);
  // Deduplication waits until every line is parsed, so the caps apply across the whole text.
  collected.signals = dedupe_signals(std::move(collected.signals));
  return collected;
}

}  // namespace tessaron::core
