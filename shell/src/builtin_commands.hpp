// The shell's own commands, those the bridge script sends with names beginning "shell:":
// the window functions of the calling window, page-sent events and the folder picker. Both
// shells route them here, so the in-memory shell answers them exactly as the real one.
#pragma once

#include <string_view>

#include "tessaron/shell/app_handle.hpp"

namespace tessaron::shell::detail {

inline constexpr std::string_view kBuiltinPrefix = "shell:";

// Answers a "shell:" request through its responder (unknown ones with "Command <name> not
// found"). Runs on the UI thread.
void handle_builtin(AppHandle& app, const CommandRequest& request);

// Routes one request from a page: "shell:" names to handle_builtin, all others to `handler`
// (or "Command <name> not found" when none is installed).
void route_request(AppHandle& app, const CommandHandler& handler, CommandRequest request);

// "window <label> not found".
core::CoreError window_not_found(std::string_view label);

}  // namespace tessaron::shell::detail
