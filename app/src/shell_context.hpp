// What the shell is built from: the main window's definition, the page's files from the
// embedded asset table with its serving rule and policy, and the folder of the web view's
// own data, the message of a window whose page cannot be shown. Start-up builds it on a thread
// of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessaron/shell/gtk_shell.hpp"

namespace tessaron::app {

// The main window as the shell creates it before the set-up (hidden; the set-up shows it).
shell::WindowSettings main_window_settings();

// The page's file for a request path of our scheme, decompressed.
shell::PageFileLookup embedded_page_files();

// The message of a window given up because its page keeps ending: where the launcher's log is.
std::function<std::string(std::string_view)> page_lost_text(
    const std::optional<std::filesystem::path>& launcher_folder);

// Options for the shell: the page, its policy, the web view's data inside the launcher folder
// (nothing kept without one), and automation when asked for.
shell::ShellOptions shell_context(const std::optional<std::filesystem::path>& launcher_folder,
                                  bool automation);

}  // namespace tessaron::app
