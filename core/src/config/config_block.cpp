/*
 * Finds configuration text baked into an executable. The text is a block of UTF-8 stored just
 * before a fixed-size trailer at the end of the file. The trailer's first 8 bytes hold the block
 * length in little-endian order, and its bytes from offset 8 hold a magic. When no valid block
 * exists, the text comes from a fallback file in the executable folder's parent. That file is used
 * only if it is valid UTF-8 and not blank.
 */
#include "tessaron/core/config/config_block.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core {
namespace {

using detail::FileDescriptor;

// The text of the block, when the file carries a valid one: one size query, two seeks and two
// reads, the text's buffer allocated once at its exact length.
std::optional<std::string> read_block(const std::filesystem::path& executable) {
  FileDescriptor fd(::open(executable.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The file must hold the trailer plus at least one byte of text.
  if (size < kConfigTrailerSize + 1) return std::nullopt;

  char trailer[kConfigTrailerSize];
  if (::lseek(fd.get(), -static_cast<off_t>(kConfigTrailerSize), SEEK_END) < 0) return std::nullopt;
  if (!detail::read_exact(fd.get(), trailer, sizeof trailer)) return std::nullopt;
  const auto length = config_block_length(std::span<const char, 24>(trailer), size);
  if (!length) return std::nullopt;

  // The seek goes back from the end past both the trailer and the text, landing at the start of
  // the block.
  const auto back = static_cast<off_t>(kConfigTrailerSize + *length);
  if (::lseek(fd.get(), -back, SEEK_END) < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(*length), '\0');
  if (!detail::read_exact(fd.get(), text.data(), text.size())) return std::nullopt;
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::optional<std::string> read_fallback(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  // The executable must lie in a folder that itself has a parent folder.
  if (!folder.has_relative_path()) return std::nullopt;
  const std::filesystem::path parent = folder.parent_path();
  // For "/opt/tes/bin/launcher" the folder is "/opt/tes/bin", so the fallback is read from
  // "/opt/tes". A launcher directly under "/" has no such parent.
  if (parent.empty()) return std::nullopt;
  auto text = detail::read_whole_file(parent / kConfigFallbackFile);
  if (!text || !utf8::is_valid(*text) || utf8::is_blank(*text)) {
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace

std::optional<std::uint64_t> config_block_length(std::span<const char, 24> trailer,
                                                 std::uint64_t file_size) {
  if (std::memcmp(trailer.data() + 8, kConfigBlockMagic.data(), kConfigBlockMagic.size()) != 0) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  for (int i = 7; i >= 0; --i) {
    // trailer[0] is the least significant byte: bytes 10 02 00 00 00 00 00 00 give 0x0210, which
    // is 528.
    length = (length << 8) | static_cast<unsigned char>(trailer[static_cast<std::size_t>(i)]);
  }
  // The length must be at least 1 and must fit in front of the trailer. The first test keeps the
  // subtraction from wrapping.
  if (file_size < kConfigTrailerSize || length < 1 || length > file_size - kConfigTrailerSize) {
    return std::nullopt;
  }
  return length;
}

std::optional<std::string> read_baked_config_from(const std::filesystem::path& executable) {
  // A valid embedded block always wins over the fallback file.
  if (auto block = read_block(executable)) return block;
  return read_fallback(executable);
}

}  // namespace tessaron::core
