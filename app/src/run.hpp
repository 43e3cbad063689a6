// The process from its entry to the end of the window event loop.
#pragma once

namespace tessaron::app {

// Settles the storage name and the launcher folder, starts logging, writes the start line and
// runs the application. Returns the process exit code.
int run(int argc, char** argv);

}  // namespace tessaron::app
