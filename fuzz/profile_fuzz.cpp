// Fuzzes the reading of a session-server profile down to its skin address, and strict Base64:
// a text that decodes is the one encoding of its bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessaron/core/account/player_face.hpp"
#include "tessaron/core/base/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = tessaron::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = core::skin_url_from_profile(text); url && url->empty()) std::abort();
  if (auto bytes = core::base64_decode_strict(text)) {
    if (core::base64_encode(*bytes) != text) std::abort();
  }
  if (core::base64_decode_strict(core::base64_encode(text)) != text) std::abort();
  return 0;
}
