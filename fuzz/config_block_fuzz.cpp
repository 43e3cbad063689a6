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
#include <span>
#include <string>
#include <string_view>

#include "tessaron/core/config/config_block.hpp"
#include "tessaron/core/config/embedded_config.hpp"
#include "tessaron/core/base/utf8.hpp"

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

std::optional<std::string> expected_block(std::string_view file) {
  if (file.size() < core::kConfigTrailerSize + 1) return std::nullopt;
  const auto trailer = file.substr(file.size() - core::kConfigTrailerSize);
  const auto length =
      core::config_block_length(std::span<const char, 24>(trailer.data(), 24), file.size());
  if (!length) return std::nullopt;
  const auto text = file.substr(file.size() - core::kConfigTrailerSize - *length,
                                static_cast<std::size_t>(*length));
  if (!core::utf8::is_valid(text)) return std::nullopt;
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
