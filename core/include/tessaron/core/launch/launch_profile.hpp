// The launch profile of an installed build, `tessaron.profile.json` at the top of its folder:
// how to start the build's game. The file arrives with the build's files; the launcher only
// reads it, afresh on every launch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

inline constexpr std::string_view kLaunchProfileFile = "tessaron.profile.json";

// The fields in declaration order, which is also the element order of the array form.
struct LaunchProfile {
  std::string main_class = {};              // mainClass
  std::string java_component = {};          // javaComponent
  std::int32_t java_major = 0;              // javaMajor
  std::string os = {};                      // os
  std::string arch = {};                    // arch
  std::string platform_key = {};            // platformKey
  std::string java_bin = {};                // javaBin, default ""
  std::string version_id = {};              // versionId, default ""
  std::string asset_index = {};             // assetIndex
  std::string client_jar = {};              // clientJar
  std::vector<std::string> classpath = {};  // classpath
  std::vector<std::string> natives = {};    // natives, default []
  std::vector<std::string> jvm_args = {};   // jvmArgs, default []
  std::vector<std::string> game_args = {};  // gameArgs, default []
  std::string runtime = {};                 // runtime
  friend bool operator==(const LaunchProfile&, const LaunchProfile&) = default;
};

// Parses the text of a profile: one JSON object (or an array of the 15 values in declaration
// order) and nothing after it but white space. The reader's message, with line and column.
[[nodiscard]] std::expected<LaunchProfile, std::string> parse_launch_profile(std::string_view text);

// Reads the profile file: Launch "read profile: <e>" when the file cannot be read or is not
// UTF-8, Launch "parse profile: <e>" when it breaks the rules of the file.
[[nodiscard]] Result<LaunchProfile> read_launch_profile(const std::filesystem::path& path);

}  // namespace tessaron::core
