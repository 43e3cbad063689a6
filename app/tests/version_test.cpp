/*
 * Checks that the version the shell reports, joined from its three parts, matches the core's
 * launcher version string. For example, parts 1, 2 and 3 must read "1.2.3".
 */
#include "tessaron/core/base/version.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell_context.hpp"

namespace tessaron::app {
namespace {

TEST(Version, TheShellAndTheCoreShowTheProjectVersion) {
  const shell::ShellOptions options = shell_context(std::nullopt, false);
  EXPECT_EQ(std::to_string(options.version_major) + "." + std::to_string(options.version_minor) +
                "." + std::to_string(options.version_micro),
            core::kLauncherVersion);
}

}  // namespace
}  // namespace tessaron::app
