/*
 * Checks how a stored object's relative path is built from an algorithm code and its digest bytes,
 * and when a digest is refused. The path is an algorithm folder, then the first two digest bytes
 * as lower-case hex folders, then the whole digest in hex. Codes 2 and 3 pick sha256 and sha1, and
 * every other code tried here, negative ones included, falls to blake3. Building a path needs only
 * two bytes, while check_digest_length separately enforces each algorithm's size.
 */
#include "tessaron/core/builds/object_path.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tessaron/core/base/ascii.hpp"

namespace tessaron::core {
namespace {

TEST(ObjectPath, NamesTheAlgorithmFolderAndTwoLevelsOfLowerCaseHex) {
  std::vector<std::uint8_t> digest(32, 0xAB);
  // Giving the first two bytes their own values shows that the two folder levels come from bytes 0
  // and 1 in that order, 3f then a0.
  digest[0] = 0x3F;
  digest[1] = 0xA0;
  const std::string hex = lower_hex(digest);
  EXPECT_EQ(hex.substr(0, 6), "3fa0ab");
  struct Case {
    std::int32_t algo;
    std::string folder;
  };
  for (const auto& c : {Case{2, "sha256"}, Case{3, "sha1"}, Case{0, "blake3"}, Case{1, "blake3"},
                        Case{7, "blake3"}, Case{-1, "blake3"}}) {
    auto path = object_rel_path(c.algo, digest);
    ASSERT_TRUE(path) << c.algo;
    EXPECT_EQ(*path, c.folder + "/3f/a0/" + hex) << c.algo;
  }
  // Two bytes are the fewest a path accepts: each becomes a folder, and the whole digest is the
  // four-character file name.
  const std::vector<std::uint8_t> two = {0x0F, 0xE1};
  EXPECT_EQ(object_rel_path(2, two).value(), "sha256/0f/e1/0fe1");
}

TEST(ObjectPath, RefusesDigestsTooShortForThePathOrWrongForTheirAlgorithm) {
  for (const std::vector<std::uint8_t>& digest :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0xAB}}) {
    // Building a path ignores the algorithm's expected length, so only sizes 0 and 1 fail here,
    // and the message reports the byte count.
    auto path = object_rel_path(0, digest);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), CoreError::sync("object digest too short for a store path: " +
                                            std::to_string(digest.size()) + " byte(s)"));
  }
  EXPECT_TRUE(check_digest_length(3, std::vector<std::uint8_t>(20)));
  EXPECT_TRUE(check_digest_length(2, std::vector<std::uint8_t>(32)));
  EXPECT_TRUE(check_digest_length(0, std::vector<std::uint8_t>(32)));
  EXPECT_EQ(check_digest_length(3, std::vector<std::uint8_t>(32)).error(),
            CoreError::sync("sha1 digest must be 20 bytes, not 32"));
  EXPECT_EQ(check_digest_length(2, std::vector<std::uint8_t>(20)).error(),
            CoreError::sync("sha256 digest must be 32 bytes, not 20"));
  // Code 9 is checked against blake3's 32 bytes, the same fallback the folder choice uses.
  EXPECT_EQ(check_digest_length(9, std::vector<std::uint8_t>(1)).error(),
            CoreError::sync("blake3 digest must be 32 bytes, not 1"));
}

}  // namespace
}  // namespace tessaron::core
