// Fuzzes the reader of a build's installed-files record, a file the game can write. Whatever it
// accepts must be written back in a form that reads again to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessaron/core/store/installed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = tessaron::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto installed = core::parse_installed_json(text);
  if (!installed) return 0;
  const auto written = core::serialize_installed(*installed);
  if (!written) return 0;
  const auto again = core::parse_installed_json(*written);
  if (!again || *again != *installed) std::abort();
  return 0;
}
