/*
 * Builds the parts the shell starts from: a hidden, frameless main window, a page-file lookup over
 * the compressed asset table, and options that place the web view's data and the lost-page message
 * in the launcher folder when one is known.
 */
#include "shell_context.hpp"

#include "tessaron/assets/assets.hpp"
#include "tessaron/core/base/version.hpp"

namespace tessaron::app {

shell::WindowSettings main_window_settings() {
  shell::WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Tessaron";
  main.width = 1180;
  main.height = 720;
  main.min_width = 960;
  main.min_height = 600;
  main.centered = true;
  main.resizable = true;
  main.maximizable = false;
  main.decorations = false;  // the page draws its own title bar
  // Kept hidden until setup_app_with has applied the brand's icon and title and calls show().
  main.visible = false;
  return main;
}

std::function<std::string(std::string_view)> page_lost_text(
    const std::optional<std::filesystem::path>& launcher_folder) {
  std::string text =
      "Лаунчер не может показать это окно: его страница раз за разом завершается "
      "с ошибкой.";
  if (launcher_folder) {
    text +=
        " Что именно — в логе лаунчера: " + (*launcher_folder / "logs" / "launcher.log").string();
  }
  // The text is built once, and the lambda ignores its argument, so every lost page gets the same
  // message.
  return [text](std::string_view) { return text; };
}

shell::PageFileLookup embedded_page_files() {
  return [](std::string_view path) -> core::Result<std::optional<shell::PageFile>> {
    const assets::Asset* asset = assets::resolve_asset(path);
    // An unknown path answers an empty optional rather than an error. Only a failed decompression
    // is reported as a failure.
    if (asset == nullptr) return std::nullopt;
    auto body = assets::decompress(*asset);
    if (!body) return core::fail(std::move(body.error()));
    return shell::PageFile{std::string(asset->mime_type), std::move(*body)};
  };
}

shell::ShellOptions shell_context(const std::optional<std::filesystem::path>& launcher_folder,
                                  bool automation) {
  shell::ShellOptions options;
  options.page_files = embedded_page_files();
  options.content_security_policy = std::string(assets::content_security_policy());
  if (launcher_folder) options.data_dir = *launcher_folder / "webview";
  options.page_lost_text = page_lost_text(launcher_folder);
  options.automation = automation;
  options.application_name = "tessaron";
  options.version_major = core::kLauncherVersionMajor;
  options.version_minor = core::kLauncherVersionMinor;
  // The launcher's patch number fills the shell's micro field.
  options.version_micro = core::kLauncherVersionPatch;
  return options;
}

}  // namespace tessaron::app
