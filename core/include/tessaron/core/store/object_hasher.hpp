// The streaming digest that names and checks store objects: SHA-256 (algorithm 2), SHA-1 (3), or
// BLAKE3 in its default hash mode with a 32-byte output (every other value, 0 and 1 included).
// The digest depends only on the concatenation of the bytes fed, however they are split, so a
// download can hash while it writes and resume by feeding the bytes already on disk first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessaron::core {

inline constexpr std::int32_t kHashSha256 = 2;
inline constexpr std::int32_t kHashSha1 = 3;

class ObjectHasher {
 public:
  explicit ObjectHasher(std::int32_t algo);
  ObjectHasher(ObjectHasher&&) noexcept;
  ObjectHasher& operator=(ObjectHasher&&) noexcept;
  ~ObjectHasher();

  void update(std::string_view bytes);
  // The digest in lower-case hexadecimal (64 digits, 40 for SHA-1). Empty only when the system's
  // digest library refused to work, which matches no recorded digest.
  [[nodiscard]] std::string finish() &&;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

[[nodiscard]] inline ObjectHasher new_object_hasher(std::int32_t algo) {
  return ObjectHasher(algo);
}
inline void update_object_hasher(ObjectHasher& hasher, std::string_view bytes) {
  hasher.update(bytes);
}
[[nodiscard]] inline std::string finish_object_hasher(ObjectHasher&& hasher) {
  return std::move(hasher).finish();
}

}  // namespace tessaron::core
