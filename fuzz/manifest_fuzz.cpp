// Fuzzes decode_manifest; whatever decodes must survive a round trip through our encoder.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tessaron/core/proto/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaron::core::proto;
  auto manifest = decode_manifest(std::span(data, size));
  if (!manifest) return 0;
  const Bytes encoded = encode_message(*manifest);
  auto again = decode_manifest(encoded);
  if (!again || !(*again == *manifest)) std::abort();
  return 0;
}
