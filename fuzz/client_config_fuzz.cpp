// Fuzzes the reader of config.json. Whatever it accepts must be written back (when its paths
// are UTF-8) in a form that it reads again to the same settings, the two fields that are read
// but never written aside.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessaron/core/config/client_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = tessaron::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = core::parse_client_config(text);
  if (!config) return 0;
  const auto written = core::client_config_text(*config);
  if (!written) return 0;
  const auto again = core::parse_client_config(*written);
  if (!again) std::abort();
  config->trusted_public_keys_hex.clear();
  config->hwid_salt_hex.clear();
  if (*again != *config) std::abort();
  return 0;
}
