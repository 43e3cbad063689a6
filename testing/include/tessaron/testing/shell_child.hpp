// A child process that runs a small /bin/sh script, for the tests of the child-process layer
// and of the game's watch: a game can be any child process.
#pragma once

#include <stdexcept>
#include <string>

#include "tessaron/platform/child_process.hpp"

namespace tessaron::testing {

// Starts `sh -c script` with the other settings of `spec`; throws when it cannot start.
inline platform::ChildProcess start_shell_script(const std::string& script,
                                                 platform::ChildSpec spec = {}) {
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", script};
  auto child = platform::ChildProcess::start(spec);
  if (!child) throw std::runtime_error("sh did not start: " + child.error().message());
  return std::move(*child);
}

}  // namespace tessaron::testing
