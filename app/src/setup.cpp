// The set-up hook and the window-event rule.
#include "setup.hpp"

#include <cstdlib>
#include <system_error>

#include "baked.hpp"
#include "game_console.hpp"
#include "startup.hpp"
#include "command_helpers.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/config/embedded_config.hpp"
#include "tessaron/core/identity/machine_identity.hpp"
#include "tessaron/core/update/staged_install.hpp"
#include "tessaron/platform/folders.hpp"

namespace tessaron::app {
namespace fs = std::filesystem;
namespace log = core::log;
namespace {

constexpr std::string_view kLogTarget = "tessaron_lib";

// Answers none both for an unset variable and for one whose bytes are not valid UTF-8, so callers
// never get a partly usable value.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !core::utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

// Any error while checking, such as a permission failure on a parent folder, counts as absent, and
// the caller then starts a new file.
bool exists_quietly(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// Moves an unreadable settings file aside so that the player is not locked out by it.
core::Result<void> keep_broken(const fs::path& path, const core::CoreError& why) {
  // The copy is the same name plus ".broken", so config.json becomes config.json.broken. On POSIX
  // the rename replaces an earlier copy of that name.
  fs::path broken = path;
  broken += ".broken";
  std::error_code ec;
  fs::rename(path, broken, ec);
  // When the file cannot be moved aside, the original read error is returned, and set-up fails
  // instead of writing over the unreadable file.
  if (ec) return core::fail(why);
  log::warn(kLogTarget, "config.json не читается — он сохранён рядом, начинаю с новых настроек",
            log::display("error", why.text()), log::path("kept_as", broken));
  return {};
}

// Only these four fields come from the block. Every other field keeps its loaded value or the
// first-start defaults.
void apply_block(core::ClientConfig& config, const core::EmbeddedConfig& block) {
  config.endpoints = block.endpoints;
  config.server_public_key_hex = block.server_public_key_hex;
  config.trusted_public_keys_hex = block.trusted_public_keys_hex;
  config.hwid_salt_hex = block.hwid_salt_hex;
}

}  // namespace

SetupEnvironment SetupEnvironment::from_process() {
  return SetupEnvironment{env_text("TESSARON_BASE"), env_text("TESSARON_SERVER_PUBKEY_HEX"),
                          env_text("TESSARON_AUTHLIB_JAR")};
}

// install_target is left empty here, so the update hooks keep their own way of finding the
// install.
SetupInputs SetupInputs::from_process() {
  return SetupInputs{platform::roaming_data_dir(), app::storage_name(), baked_config_text(),
                     SetupEnvironment::from_process()};
}

fs::path default_authlib_jar(const fs::path& launcher_dir) {
  return launcher_dir / "authlib-injector.jar";
}

fs::path client_config_path(const fs::path& launcher_dir) {
  return launcher_dir / "config.json";
}

core::Result<core::ClientConfig> settle_client_config(const fs::path& launcher_dir,
                                                      std::string_view config_text,
                                                      const SetupEnvironment& env) {
  const fs::path path = client_config_path(launcher_dir);
  auto block = core::parse_embedded_config(config_text);
  if (!block)
    return core::fail(core::CoreError::config("embedded client config: " + block.error()));
  // TESSARON_BASE replaces all of the block's endpoints with a single one whose id is "local". A
  // block with three endpoints then ends up with one.
  if (env.base) block->endpoints = {core::EndpointConfig{"local", *env.base}};
  // Checked after the override, so a block with no endpoints is still accepted when TESSARON_BASE
  // is set.
  if (block->endpoints.empty()) {
    return core::fail(core::CoreError::config("embedded client config has no endpoints"));
  }
  // An empty TESSARON_SERVER_PUBKEY_HEX leaves the block's key in place.
  if (env.server_pubkey_hex && !env.server_pubkey_hex->empty()) {
    block->server_public_key_hex = *env.server_pubkey_hex;
  }

  // A file that fails to read is moved aside and loaded stays empty, so the first-start defaults
  // below apply, just as when no file exists.
  std::optional<core::ClientConfig> loaded;
  if (exists_quietly(path)) {
    auto read = core::load_client_config(path);
    if (read) {
      loaded = std::move(*read);
    } else if (auto kept = keep_broken(path, read.error()); !kept) {
      return core::fail(std::move(kept.error()));
    }
  }

  core::ClientConfig config;
  if (loaded) {
    config = std::move(*loaded);
    // A remembered account whose endpoint id is not among the block's endpoints is forgotten. For
    // example, with TESSARON_BASE set the only id is "local", so an account on "a" is cleared.
    if (config.selected_account) {
      bool listed = false;
      for (const auto& endpoint : block->endpoints) {
        listed = listed || endpoint.id == config.selected_account->endpoint_id;
      }
      if (!listed) config.selected_account.reset();
    }
  } else {
    // First-start defaults: games go in a "games" folder under the launcher folder, with 4096 MB
    // of memory and the game console off.
    config.schema_version = 1;
    config.install_dir = launcher_dir / "games";
    config.default_memory_mb = 4096;
    config.game_console = false;
  }
  // Applied after loading, so the block's endpoints and keys win over whatever the file held.
  apply_block(config, *block);
  // The file is saved on every start, so on disk it carries the current block values. A failed
  // save fails the set-up.
  if (auto saved = core::save_client_config(config, path); !saved) {
    return core::fail(std::move(saved.error()));
  }
  return config;
}

core::Result<void> setup_app_with(App& app, const SetupInputs& inputs) {
  shell::AppHandle& shell = app.shell();
  // The brand is read from the same block text the config uses. Without a logo, titles are still
  // set and windows still shown.
  const nlohmann::ordered_json branding = embedded_branding_of(inputs.config_text);
  const std::optional<shell::Icon> logo = project_logo_of(branding);
  if (!logo) {
    log::info(kLogTarget,
              "в оформлении проекта нет логотипа — окно остаётся с иконкой по умолчанию");
  }
  const std::optional<std::string> title = project_window_title_of(branding);
  // A failed icon or title is only logged and does not keep the window from the show() call below.
  for (const std::string& label : shell.window_labels()) {
    if (logo) {
      if (auto set = shell.set_icon(label, *logo); set) {
        log::info(kLogTarget, "окно получило иконку проекта", log::display("label", label));
      } else {
        log::warn(kLogTarget, "не вышло поставить окну иконку проекта",
                  log::display("label", label), log::display("error", set.error().text()));
      }
    }
    if (title) {
      if (auto set = shell.set_title(label, *title); !set) {
        log::warn(kLogTarget, "не вышло поставить окну заголовок проекта",
                  log::display("label", label), log::display("error", set.error().text()));
      }
    }
    if (auto shown = shell.show(label); !shown) {
      log::warn(kLogTarget, "окно не показалось", log::display("label", label),
                log::display("error", shown.error().text()));
    }
  }

  // Every failure after branding is logged with the "init failed" prefix before it is returned to
  // the shell.
  auto fail = [](core::CoreError error) -> core::Result<void> {
    log::error(kLogTarget, "init failed: " + error.text());
    return core::fail(std::move(error));
  };
  // Both folders come from identical calls, so they are one path. When the first call moves an old
  // default-named folder, the second finds the target already in place.
  const auto config_dir = resolve_launcher_folder(inputs.roaming, inputs.storage_name);
  if (!config_dir) return fail(core::CoreError::config("no config dir"));
  const auto data_dir = resolve_launcher_folder(inputs.roaming, inputs.storage_name);
  if (!data_dir) return fail(core::CoreError::config("no data dir"));
  // create_directories reports no error for a folder that already exists, so creating the same
  // path twice passes.
  for (const fs::path& dir : {*config_dir, *data_dir}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(core::core_error_from_io(ec));
  }

  auto config = settle_client_config(*config_dir, inputs.config_text, inputs.env);
  if (!config) return fail(config.error());

  // The machine identity is collected and its key opened on the blocking pool.
  core::CoreState::Options core_options;
  // Identity collection gets the blocking pool's executor, while CoreState itself runs on the
  // workers' executor.
  core_options.identity = core::make_device_identity_provider(app.runtime().blocking_executor());
  auto core_state = core::CoreState::create(app.runtime().executor(), *config_dir, *data_dir,
                                            std::move(*config), std::move(core_options));
  if (!core_state) return fail(std::move(core_state.error()));

  // TESSARON_AUTHLIB_JAR names the agent file directly. Otherwise the default file name inside the
  // data folder is used.
  const fs::path agent_jar =
      inputs.env.authlib_jar ? fs::path(*inputs.env.authlib_jar) : default_authlib_jar(*data_dir);
  auto state = std::make_shared<AppState>(std::move(*core_state), *data_dir / "logs", agent_jar);
  // Only a non-empty function replaces the hook's own install detection.
  if (inputs.install_target) state->update_hooks.install_target = inputs.install_target;
  state->update_hooks.relaunch = relaunch_updated_launcher;
  app.register_state(state);

  // The backup an earlier self-update kept as the way back goes once we run again.
  core::remove_old_install(state->update_hooks.install_target());
  log::info(kLogTarget, "launcher initialised");
  return {};
}

core::Result<void> setup_app(App& app) {
  return setup_app_with(app, SetupInputs::from_process());
}

void on_window_event(shell::AppHandle& shell, const std::string& label,
                     const shell::WindowEvent& event) {
  // A console window event is ignored, so the console's own destruction does not lead to another
  // close_console_window call.
  if (label == "console") return;
  if (event.kind != shell::WindowEventKind::Destroyed) return;
  // Closing the main window takes the game console with it.
  close_console_window(shell);
}

}  // namespace tessaron::app
