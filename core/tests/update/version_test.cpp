#include "tessaron/core/update/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::core {
namespace {

TEST(VersionTest, ComponentsFollowTheTextRules) {
  struct Case {
    std::string text;
    std::int64_t c0, c1, c2;
  };
  const Case cases[] = {
      {"2.0.4", 2, 0, 4},
      {"vv2.1", 2, 1, 0},     // every leading lower-case v goes
      {"V2.1", 0, 1, 0},      // an upper-case V stays and spoils the piece
      {"2.0-rc.5", 2, 0, 5},  // the cut applies per piece
      {"2.0.4+build7", 2, 0, 4},
      {"2.x.9", 2, 0, 9},
      {"2.0.4x", 2, 0, 0},
      {"2. 1.3", 2, 0, 3},  // a blank is no digit
      {"2.-1.3", 2, 0, 3},  // a piece that begins with "-" leaves nothing
      {"9223372036854775807.9223372036854775808", 9223372036854775807, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_component(c.text, 0), c.c0) << c.text;
    EXPECT_EQ(version_component(c.text, 1), c.c1) << c.text;
    EXPECT_EQ(version_component(c.text, 2), c.c2) << c.text;
  }
}

TEST(VersionTest, OfferedVersionsAgainstTheRunningOne) {
  struct Case {
    std::string offered;
    int order;  // compare_versions(offered, "2.0.4")
  };
  const Case cases[] = {
      {"2.0.4", 0},  {"v2.0.4", 0},  {"2.0.5", 1},      {"v2.0.5", 1},   {"2.1", 1},
      {"2.0.10", 1}, {"2.0.4.9", 0}, {"2.0.4-beta", 0}, {"2.0.4+7", 0},  {"2.0", -1},
      {"2.x.9", 1},  {"2.0.4x", -1}, {"10.0.0", 1},     {"1.99.99", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.offered, "2.0.4"), c.order) << c.offered;
    EXPECT_EQ(compare_versions("2.0.4", c.offered), -c.order) << c.offered;
    EXPECT_EQ(is_newer_version(c.offered, "2.0.4"), c.order == 1) << c.offered;
  }
}

}  // namespace
}  // namespace tessaron::core
