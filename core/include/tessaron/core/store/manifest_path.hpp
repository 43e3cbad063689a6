// The rule every path of a build's files passes before anything is read or written at it: the
// manifest's own paths before they are planned or put on a class path, and the paths read back
// from a build's record before they are examined or removed.
#pragma once

#include <string_view>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// A path relative to the build folder, segments separated by "/". Sync errors:
// "unsafe manifest path: {path}" for an empty path, a leading "/", a backslash anywhere, or a
// control byte (NUL included; such bytes are shown escaped);
// "unsafe segment in manifest path: {path}" for an empty, "." or ".." segment;
// "manifest path targets client state: {path}" when the first segment is ".tessaron" in any
// ASCII case (a case-folding file system would otherwise let ".TESSARON/installed.json"
// overwrite the state folder).
[[nodiscard]] Result<void> validate_manifest_path(std::string_view path);

}  // namespace tessaron::core
