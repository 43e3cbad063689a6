// The set-up hook that turns the started shell into the working launcher: brands and shows the
// windows, settles the launcher folder and config.json (merging the configuration block's
// endpoints and keys into it), builds the core and application state and registers it. Also
// the window-event rule and the brand functions the console window shares.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "tessaron/core/config/client_config.hpp"
#include "tessaron/core/update/install_target.hpp"
#include "tessaron/shell/app_handle.hpp"

namespace tessaron::app {

// The product name of the shell's configuration; window titles fall back to it.
inline constexpr std::string_view kProductName = "DuskHollow";

// The environment the set-up reads; a value that is not valid UTF-8 counts as unset.
struct SetupEnvironment {
  std::optional<std::string> base;               // TESSARON_BASE
  std::optional<std::string> server_pubkey_hex;  // TESSARON_SERVER_PUBKEY_HEX
  std::optional<std::string> authlib_jar;        // TESSARON_AUTHLIB_JAR
  static SetupEnvironment from_process();
};

// Everything the set-up takes from outside the shell.
struct SetupInputs {
  std::optional<std::filesystem::path> roaming;
  std::string storage_name;
  std::string config_text;  // the configuration block's text
  SetupEnvironment env;
  // How the running launcher is installed; empty: detected from this process. The backup of
  // an earlier self-update beside it is removed at every start.
  std::function<core::InstallTarget()> install_target = {};
  static SetupInputs from_process();
};

// The set-up hook; the error's text is fatal to the shell.
[[nodiscard]] core::Result<void> setup_app(App& app);
[[nodiscard]] core::Result<void> setup_app_with(App& app, const SetupInputs& inputs);

// Reads or creates config.json in `launcher_dir` and merges the block's endpoints and keys
// (after the environment overrides) into it, then saves it. A file that cannot be read or
// parsed is kept as config.json.broken and a new one is started.
[[nodiscard]] core::Result<core::ClientConfig> settle_client_config(
    const std::filesystem::path& launcher_dir, std::string_view config_text,
    const SetupEnvironment& env);

// Closes the console window when any other window has been destroyed.
void on_window_event(shell::AppHandle& shell, const std::string& label,
                     const shell::WindowEvent& event);

// The configuration block's `branding` value, or null.
nlohmann::ordered_json embedded_branding();
nlohmann::ordered_json embedded_branding_of(std::string_view config_text);
// The brand's logo as pixels; none without a usable `logoDataUri`.
std::optional<shell::Icon> project_logo();
std::optional<shell::Icon> project_logo_of(const nlohmann::ordered_json& branding);
// The brand's window title, trimmed; none when missing or blank.
std::optional<std::string> project_window_title();
std::optional<std::string> project_window_title_of(const nlohmann::ordered_json& branding);
// "<title> — <suffix>", the title falling back to the product name.
std::string compose_window_title(std::string_view suffix);

std::filesystem::path default_authlib_jar(const std::filesystem::path& launcher_dir);
std::filesystem::path client_config_path(const std::filesystem::path& launcher_dir);

}  // namespace tessaron::app
