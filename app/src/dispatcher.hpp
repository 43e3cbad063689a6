// The single door through which the page reaches the launcher: matches a request's name
// against the command table, looks up the application state where a command needs it, reads
// the arguments, and runs the command at once on the calling thread (inline) or as a task on
// the runtime, which answers when it ends.
#pragma once

#include <memory>

#include "app.hpp"
#include "tessaron/shell/app_handle.hpp"

namespace tessaron::app {

// False when the name is not in the table (nothing answered); true once the request has been
// answered or handed to its task.
bool dispatch_command(const std::shared_ptr<App>& app, shell::CommandRequest request);

// The shell's command handler: dispatch_command, and "Command <name> not found" for a name
// outside the table.
shell::CommandHandler command_handler(std::shared_ptr<App> app);

}  // namespace tessaron::app
