/*
 * Implements the asset table and its helpers. A request path is resolved against the table by
 * trying a fixed list of candidate keys. A stored entry is turned into page bytes by streaming it
 * through a Brotli decoder when it is compressed. brotli_compress produces such compressed
 * entries, and mime_type_for picks a media type from the file name's ending.
 */
#include "tessaron/shell/assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <array>
#include <utility>

namespace tessaron::shell {

void AssetTable::add(std::string path, Asset asset) {
  entries_.insert_or_assign(std::move(path), std::move(asset));
}

const Asset* AssetTable::lookup(std::string_view request_path) const {
  const std::string path(request_path);
  // Candidates are tried in this order. For "/settings" they are "/settings", "/settings.html",
  // "/settings/index.html" and then "/index.html". For "/" they are "/", "/.html", "//index.html"
  // and "/index.html".
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (auto it = entries_.find(candidate); it != entries_.end()) return &it->second;
  }
  // Reached only when the table has no "/index.html" entry either.
  return nullptr;
}

core::Result<std::vector<std::uint8_t>> asset_body(const Asset& asset) {
  if (asset.encoding == ContentEncoding::Identity) return asset.bytes;

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return core::fail(core::CoreError::io("brotli: out of memory"));
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 65536> chunk{};
  std::size_t available_in = asset.bytes.size();
  const std::uint8_t* next_in = asset.bytes.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass gives the decoder one 64 KiB chunk and appends whatever it wrote there. The loop
  // continues only while the decoder reports that it needs more room for output.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  }
  // The whole input was handed over at once, so success also requires that every input byte was
  // consumed. Trailing bytes after the stream count as a failure.
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  // The reason is read while the decoder state still exists, just before that state is destroyed.
  const char* reason = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  BrotliDecoderDestroyInstance(state);
  if (!ok) {
    return core::fail(core::CoreError::io(
        std::string("brotli: ") +
        (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? "truncated stream" : reason)));
  }
  return out;
}

core::Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> bytes) {
  // The buffer is sized to the encoder's worst-case bound plus some slack. `size` goes in as the
  // buffer's capacity and comes back as the compressed length.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            bytes.size(), bytes.data(), &size, out.data()) == BROTLI_FALSE) {
    return core::fail(core::CoreError::io("brotli: compression failed"));
  }
  out.resize(size);
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},   {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},    {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : kTypes) {
    // The match is case-sensitive, so "logo.PNG" gets "application/octet-stream".
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace tessaron::shell
