// The process-wide configuration text: the block at the end of the launcher's executable, else
// the fallback file Resources/tessaron.client.json beside the executable's folder, else the
// copy built into the program. Consumers parse it with core::parse_embedded_config.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::app {

// The text of the running executable's block or of the fallback file; none when neither gives
// one. Silent: nothing is logged.
std::optional<std::string> read_baked_config();

// The configuration text of this process, settled on the first call (read_baked_config, else
// the built-in copy) and the same on every later call, from any thread.
const std::string& baked_config_text();

// The copy built into the program: the brand's document as ASCII-only JSON on one line.
std::string_view builtin_config_text();

}  // namespace tessaron::app
