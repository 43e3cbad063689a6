/*
 * Builds canned profile replies and skin images and serves them. The JSON replies carry base64
 * texture properties in an object form or a nested-array form. Skins are 64-pixel square
 * single-colour PNGs, assembled by hand from CRC-checked chunks and an uncompressed zlib stream.
 * PlayerProfiles maps ids to stored replies behind a mutex; put_skin files a PNG under its SHA-256
 * digest and returns its URL.
 */
#include "tessaron/testing/player_profiles.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tessaron::testing {
namespace {

using nlohmann::ordered_json;

std::string base64(std::string_view bytes) {
  // Four output characters for every started group of three input bytes, e.g. 5 bytes need 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // Trimmed to the count EVP_EncodeBlock reports writing.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two lowercase hex digits per byte, 64 characters in all.
  for (const unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    // The mask is all ones only when the low bit is set, so the polynomial is applied without a
    // branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // The PNG chunk CRC covers the type and data but not the length.
  std::string body = std::string(type) + std::string(data);
  out += body;
  put_be32(out, crc32_of(body));
  return out;
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(std::string_view data) {
  std::string out("\x78\x01", 2);
  std::size_t at = 0;
  // A do-while so that empty input still gets one final, empty block.
  do {
    // A stored block holds at most 65535 bytes. A skin's 64 rows of 257 bytes make 16448, which
    // fits in one block.
    const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
    // The header byte is 1 only on the last block.
    out += static_cast<char>(at + n == data.size() ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    // The length is followed by its ones' complement, both little-endian.
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(data.substr(at, n));
    at += n;
  } while (at < data.size());
  // The Adler-32 checksum of the uncompressed data, written big-endian as the stream's trailer.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, b << 16 | a);
  return out;
}

Reply json_reply(const ordered_json& body) {
  return Reply::raw(200, body.dump(), "application/json");
}

ordered_json profile(std::string_view id, std::string_view name, ordered_json properties) {
  return {{"id", id}, {"name", name}, {"properties", std::move(properties)}};
}

}  // namespace

std::string textures_value(std::string_view skin_url, JsonForm form) {
  const ordered_json payload =
      form == JsonForm::Object
          ? ordered_json{{"timestamp", 1}, {"textures", {{"SKIN", {{"url", skin_url}}}}}}
          : ordered_json::array({ordered_json::array({ordered_json::array({skin_url})})});
  // The compact dump is encoded, so key order and spacing are fixed.
  return base64(payload.dump());
}

Reply profile_with_skin(std::string_view id, std::string_view name, std::string_view skin_url,
                        JsonForm form) {
  // The array form leaves out id and name and nests the texture pair three arrays deep.
  if (form == JsonForm::Array) {
    return json_reply(ordered_json::array({ordered_json::array(
        {ordered_json::array({"textures", textures_value(skin_url, form)})})}));
  }
  return json_reply(
      profile(id, name,
              ordered_json::array({{{"name", "textures"}, {"value", textures_value(skin_url)}}})));
}

Reply profile_without_textures(std::string_view id, std::string_view name) {
  return json_reply(
      profile(id, name, ordered_json::array({{{"name", "cape"}, {"value", "e30="}}})));
}

Reply profile_with_malformed_textures(std::string_view id, std::string_view name) {
  return json_reply(
      profile(id, name, ordered_json::array({{{"name", "textures"}, {"value", "bm90IGpzb24"}}})));
}

Reply profile_of_size(std::string_view id, std::string_view skin_url, std::size_t size) {
  Reply reply = profile_with_skin(id, "padded", skin_url);
  // Pads with trailing spaces, which JSON allows, up to at least `size` bytes; a larger body is
  // left unchanged.
  if (reply.body.size() < size) reply.body.append(size - reply.body.size(), ' ');
  return reply;
}

std::string solid_skin_png(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  constexpr std::uint32_t kSide = 64;
  std::string rows;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    // Each row starts with a filter byte followed by 4 bytes per pixel, the last of them 0xff.
    rows += '\0';  // filter type None
    for (std::uint32_t x = 0; x < kSide; ++x) {
      rows += static_cast<char>(r);
      rows += static_cast<char>(g);
      rows += static_cast<char>(b);
      rows += '\xff';
    }
  }
  std::string ihdr;
  put_be32(ihdr, kSide);
  put_be32(ihdr, kSide);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
         png_chunk("IDAT", zlib_stored(rows)) + png_chunk("IEND", "");
}

void PlayerProfiles::serve_on(TestService& service, std::size_t endpoint) {
  service.handle(endpoint, "GET", std::string(kProfilePath) + "*",
                 [state = state_](const RecordedRequest& request) {
                   const std::string id = request.path.substr(kProfilePath.size());
                   std::lock_guard lock(state->mutex);
                   auto it = state->replies.find(id);
                   // An id with no stored reply gets 204 with an empty body.
                   if (it == state->replies.end()) return Reply::raw(204, "");
                   // Returns a copy of the stored reply, so later set or remove calls do not touch
                   // replies already sent.
                   return it->second;
                 });
}

void PlayerProfiles::set(std::string id, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[std::move(id)] = std::move(reply);
}

void PlayerProfiles::remove(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  state_->replies.erase(id);
}

std::string PlayerProfiles::put_skin(TestService& service, std::size_t endpoint, std::string png) {
  const std::string digest = sha256_hex(png);
  service.put_object("sha256", digest, std::move(png));
  // The digest "ab12…" gives the path "/objects/sha256/ab/12/ab12…".
  return service.base_url(endpoint) + "/objects/sha256/" + digest.substr(0, 2) + "/" +
         digest.substr(2, 2) + "/" + digest;
}

}  // namespace tessaron::testing
