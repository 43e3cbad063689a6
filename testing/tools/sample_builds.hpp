// A build list and signed manifests for the program's --builds option: what the end-to-end
// tests of the build commands run against.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

// Scripts ListProfiles with three builds (every summary field used, blank texts, a locked
// build, one for another platform) and GetManifest with a feature tree, signed by the Ed25519
// key of `seed`. The object of the file `stalled` (a path of the build), when given, answers
// every request with its head and then nothing, so that a sync of the build keeps running until
// it is cancelled. With `status_port`, two builds name the game server on that loopback port,
// one by address and one by name with white space around it. False when the build has no such
// file.
[[nodiscard]] bool script_sample_builds(TestService& service, std::size_t endpoint,
                                        const std::array<std::uint8_t, 32>& seed,
                                        const std::optional<std::string>& stalled = {},
                                        std::optional<std::uint16_t> status_port = {});

}  // namespace tessaron::testing
