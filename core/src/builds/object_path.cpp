#include "tessaron/core/builds/object_path.hpp"

namespace tessaron::core {

std::string_view hash_algorithm_name(std::int32_t algo) {
  switch (algo) {
    case 2:
      return "sha256";
    case 3:
      return "sha1";
    default:
      return "blake3";
  }
}

std::size_t hash_digest_length(std::int32_t algo) {
  return algo == 3 ? 20 : 32;
}

std::string lower_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

Result<std::string> object_rel_path(std::int32_t algo, std::string_view hash) {
  if (hash.size() < 2) return fail(CoreError::sync("object hash too short"));
  const std::size_t expected = hash_digest_length(algo);
  if (hash.size() != expected) {
    return fail(CoreError::sync("object hash has " + std::to_string(hash.size()) + " bytes, " +
                                std::string(hash_algorithm_name(algo)) + " needs " +
                                std::to_string(expected)));
  }
  const std::string hex = lower_hex(hash);
  std::string out(hash_algorithm_name(algo));
  out += '/';
  out += hex.substr(0, 2);
  out += '/';
  out += hex.substr(2, 2);
  out += '/';
  out += hex;
  return out;
}

}  // namespace tessaron::core
