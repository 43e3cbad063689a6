// A build list and signed manifests for the program's --builds option: what the end-to-end
// tests of the build commands run against.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

// The launch profile of the sample build "duskrpg": the stand-in game on the build's runtime.
std::string sample_launch_profile();

// The authentication server's metadata document that the sample endpoints serve.
inline std::string sample_yggdrasil_metadata() {
  return R"({"meta":{"serverName":"Tessaron test service"},"skinDomains":["127.0.0.1"]})";
}

// Scripts ListProfiles with three builds (every summary field used, blank texts, a locked
// build, one for another platform) and GetManifest with a feature tree, signed by the Ed25519
// key of `seed`, and the authentication server's metadata at /yggdrasil/. The object of the file
// `stalled` (a path of the build), when given, answers every request with its head and then
// nothing, so that a sync of the build keeps running until it is cancelled. With `status_port`,
// two builds name the game server on that loopback port, one by address and one by name with
// white space around it. A `playable` build also holds what a launch needs: its launch profile,
// the stand-in game and agent, and the JDK as its runtime, and plays `game_script` (by default a
// line on each stream, then a wait until stopped). False when the build has no such file.
[[nodiscard]] bool script_sample_builds(TestService& service, std::size_t endpoint,
                                        const std::array<std::uint8_t, 32>& seed,
                                        const std::optional<std::string>& stalled = {},
                                        std::optional<std::uint16_t> status_port = {},
                                        bool playable = false,
                                        const std::optional<std::string>& game_script = {});

}  // namespace tessaron::testing
