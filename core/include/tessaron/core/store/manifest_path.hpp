// The rule a path taken from a manifest must pass before it names anything inside a build
// folder (a file to place, a classpath entry): relative and "/"-separated, without empty, "."
// or ".." segments, backslashes or control bytes, and never inside the build's state folder.
#pragma once

#include <string_view>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// Sync errors, tested in this order: "unsafe manifest path: <path>" (empty, leading "/", a
// backslash, a control byte), "unsafe segment in manifest path: <path>", "manifest path targets
// client state: <path>" (".tessaron" as first segment, in any letter case).
[[nodiscard]] Result<void> validate_manifest_path(std::string_view path);

}  // namespace tessaron::core
