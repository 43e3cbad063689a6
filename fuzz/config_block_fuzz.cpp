// Fuzzes the configuration block of the executable: the input is the whole executable file.
// The reader's answer must be exactly the block that the trailer declares when that block is
// UTF-8 (no fallback file exists beside the fuzz file). The brand document's parser reads both
// the whole input and the block's text.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "tessaron/core/config/config_block.hpp"
#include "tessaron/core/config/embedded_config.hpp"

namespace {

namespace core = tessaron::core;

// <temp>/tessaron-config-fuzz-<pid>/bin/launcher, made once per run; its folder's parent has
// no Resources folder, so only the block can answer.
const std::filesystem::path& executable_path() {
  static const std::filesystem::path path = [] {
    const auto root = std::filesystem::temp_directory_path() /
                      ("tessaron-config-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "bin");
    return root / "bin" / "launcher";
  }();
  return path;
}

// Well-formed UTF-8 by the table of the Unicode standard: each lead byte with the ranges its
// continuation bytes may take (which rules out overlong forms, surrogates and code points above
// U+10FFFF).
bool well_formed_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned lead = byte(i);
    std::size_t tail = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead <= 0x7F) {
      tail = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      tail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      tail = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      tail = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i - 1 < tail) return false;
    for (std::size_t k = 1; k <= tail; ++k) {
      const unsigned next = byte(i + k);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += tail + 1;
  }
  return true;
}

// The block the file's last 24 bytes declare, read here from the layout alone: the text, its
// length as 8 bytes little-endian, then the 16 bytes of the magic.
std::optional<std::string> expected_block(std::string_view file) {
  constexpr std::string_view kMagic = "TESSARON_CONFIG1";
  constexpr std::size_t kTrailer = 8 + kMagic.size();
  if (file.size() <= kTrailer) return std::nullopt;
  const std::string_view trailer = file.substr(file.size() - kTrailer);
  if (trailer.substr(8) != kMagic) return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    length |= std::uint64_t{static_cast<unsigned char>(trailer[i])} << (8 * i);
  }
  if (length == 0 || length > file.size() - kTrailer) return std::nullopt;
  const std::string_view text = file.substr(file.size() - kTrailer - length, length);
  if (!well_formed_utf8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  (void)core::parse_embedded_config(file);
  {
    std::ofstream out(executable_path(), std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out.flush()) std::abort();
  }
  const auto text = core::read_baked_config_from(executable_path());
  if (text != expected_block(file)) std::abort();
  if (text) (void)core::parse_embedded_config(*text);
  return 0;
}
