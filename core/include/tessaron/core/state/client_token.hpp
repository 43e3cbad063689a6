// The client token: 32 lower-case hex digits that identify this installation to the
// authentication server, made once and kept in the file `client-token` of the config folder.
#pragma once

#include <filesystem>
#include <string>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// The token in the file when it holds one (white space around it ignored); otherwise a new
// token from a secure random source, written through a temporary file (mode 0600) and a
// rename so that a crash never leaves a truncated token behind. Io when it cannot be written.
[[nodiscard]] Result<std::string> load_or_create_client_token(const std::filesystem::path& path);

}  // namespace tessaron::core
