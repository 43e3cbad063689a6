// A build list and signed manifests for the program's --builds option: what the end-to-end
// tests of the build commands run against.
#pragma once

#include <array>
#include <cstdint>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

// Scripts ListProfiles with three builds (every summary field used, blank texts, a locked
// build, one for another platform) and GetManifest with a feature tree, signed by the Ed25519
// key of `seed`.
void script_sample_builds(TestService& service, std::size_t endpoint,
                          const std::array<std::uint8_t, 32>& seed);

}  // namespace tessaron::testing
