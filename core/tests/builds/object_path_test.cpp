#include "tessaron/core/builds/object_path.hpp"

#include <gtest/gtest.h>

namespace tessaron::core {
namespace {

TEST(ObjectPath, PrefixesAndLowerHex) {
  const std::string sha1(20, '\xAB');
  const std::string sha256(32, '\x0F');
  std::string ab;
  for (int i = 0; i < 20; ++i) ab += "ab";
  EXPECT_EQ(object_rel_path(3, sha1).value(), "sha1/ab/ab/" + ab);
  EXPECT_EQ(lower_hex(std::string("\x00\x9f", 2)), "009f");
  EXPECT_EQ(object_rel_path(2, sha256).value(), "sha256/0f/0f/" + lower_hex(sha256));
  for (std::int32_t other : {0, 1, 4, -7}) {
    EXPECT_EQ(object_rel_path(other, sha256).value(), "blake3/0f/0f/" + lower_hex(sha256));
  }
}

TEST(ObjectPath, RefusesShortAndMismatchedDigests) {
  struct Case {
    std::int32_t algo;
    std::size_t length;
  };
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{2, 1}, Case{3, 32}, Case{2, 20}, Case{1, 33}}) {
    auto path = object_rel_path(c.algo, std::string(c.length, 'x'));
    ASSERT_FALSE(path) << c.algo << " " << c.length;
    EXPECT_EQ(path.error().kind(), CoreError::Kind::Sync);
  }
}

}  // namespace
}  // namespace tessaron::core
