/*
 * Checks that a list-profiles request for the Windows x64 platform encodes to exactly two bytes.
 */
#include <gtest/gtest.h>

#include "tessaron/core/proto/service_messages.hpp"

namespace tessaron::core::proto {
TEST(Smoke, ListProfiles) {
  EXPECT_EQ(encode_list_profiles_request({Platform::PLATFORM_WINDOWS_X64}), (Bytes{0x08, 0x01}));
}
}  // namespace tessaron::core::proto
