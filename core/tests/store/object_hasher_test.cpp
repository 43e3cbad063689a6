/*
 * Tests the object hasher in two ways: known hex digests for each algorithm code on short inputs,
 * and a check that feeding a large buffer in uneven, growing pieces gives the same digest as a
 * single update.
 */
#include "tessaron/core/store/object_hasher.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::core {
namespace {

// Reference digest: the whole input goes through the free-function form in one update, and the
// result is the finished hex string.
std::string one_shot(std::int32_t algo, std::string_view bytes) {
  ObjectHasher hasher = new_object_hasher(algo);
  update_object_hasher(hasher, bytes);
  return finish_object_hasher(std::move(hasher));
}

TEST(ObjectHasher, KnownVectors) {
  struct Case {
    std::int32_t algo;
    std::string input;
    std::string hex;
  } cases[] = {
      {2, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {2, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {3, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {3, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {0, "", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {0, "abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_shot(c.algo, c.input), c.hex) << c.algo;
  // Every value other than 2 and 3 means BLAKE3.
  for (std::int32_t algo : {1, 7, -1}) EXPECT_EQ(one_shot(algo, "abc"), one_shot(0, "abc"));
}

TEST(ObjectHasher, IncrementalEqualsOneShot) {
  // Long enough for BLAKE3's many-chunk SIMD paths; split at awkward points.
  std::string data(5 * 1024 * 1024 + 333, '\0');
  // The content depends on position, so a dropped, repeated or misplaced piece changes the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 9));
  for (std::int32_t algo : {0, 2, 3}) {
    ObjectHasher hasher(algo);
    std::size_t at = 0;
    // Steps run 1, 10, 37, 118 and so on, each three times the last plus seven, so piece edges
    // fall at uneven offsets; the last piece is clipped to the bytes that remain.
    for (std::size_t step = 1; at < data.size(); step = step * 3 + 7) {
      const std::size_t n = std::min(step, data.size() - at);
      hasher.update(std::string_view(data).substr(at, n));
      at += n;
    }
    // An empty update at the end must leave the digest unchanged.
    hasher.update({});
    EXPECT_EQ(std::move(hasher).finish(), one_shot(algo, data)) << algo;
  }
}

}  // namespace
}  // namespace tessaron::core
