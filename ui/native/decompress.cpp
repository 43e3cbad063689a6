// Restores an asset's original bytes from its Brotli stream.
#include <brotli/decode.h>

#include <string>

#include "tessaron/assets/assets.hpp"

namespace tessaron::assets {

core::Result<std::string> decompress(const Asset& asset) {
  // One spare byte: a stream that holds more than the recorded size must not fit.
  std::string bytes(asset.size + 1, '\0');
  std::size_t size = bytes.size();
  const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return core::fail(
        core::CoreError::io("asset " + std::string(asset.path) + ": corrupt Brotli stream"));
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace tessaron::assets
