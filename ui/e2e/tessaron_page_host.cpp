// A test-only host of the embedded page: the launcher window "main" on the real shell with the
// page of tessaron_assets, the brand answer of `branding`, and the page's web data kept in the
// launcher folder. The end-to-end tests drive it with --automation in place of `tessaron`
// while the executable does not open its window yet. Where the shell's bridge object is not
// the one the page reaches for, a small adapter script goes into the document first.
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "baked.hpp"
#include "startup.hpp"
#include "tessaron/assets/assets.hpp"
#include "tessaron/core/embedded_config.hpp"
#include "tessaron/platform/folders.hpp"
#include "tessaron/shell/gtk_shell.hpp"

namespace {

using namespace tessaron;
using shell::Json;

constexpr std::string_view kAdapterPath = "/e2e-bridge-adapter.js";

// The page's bridge (`window.__TESSARON_IPC__`) over the shell's (`window.__TESSARON__`).
constexpr std::string_view kAdapter = R"JS((() => {
  'use strict';
  const shell = window.__TESSARON__;
  if (window.__TESSARON_IPC__ || !shell) return;
  const channels = new Map();
  const plain = (args) => {
    const out = {};
    for (const [key, value] of Object.entries(args || {})) {
      const id = value && typeof value === 'object' ? value.__channel__ : undefined;
      out[key] = typeof id === 'number' && channels.has(id) ? channels.get(id) : value;
    }
    return out;
  };
  const current = shell.window;
  const win = Object.freeze({
    show: () => current.show(), setFocus: () => current.setFocus(),
    minimize: () => current.minimize(), toggleMaximize: () => current.toggleMaximize(),
    close: () => current.close(), isMaximized: () => current.isMaximized(),
    startDragging: () => current.startDragging(),
    onResized: (handler) => current.onResized(() => handler()),
  });
  Object.defineProperty(window, '__TESSARON_IPC__', { value: Object.freeze({
    label: current.label,
    invoke: (cmd, args) => shell.invoke(cmd, plain(args)),
    channel: (onMessage) => {
      const channel = new shell.Channel(onMessage);
      channels.set(channel.id, channel);
      return channel.id;
    },
    dropChannel: (id) => {
      const channel = channels.get(id);
      if (channel) channel.onmessage = () => {};
      channels.delete(id);
    },
    listen: (event, handler) => shell.listen(event, (e) => handler(e.payload)),
    emit: (event, payload) => shell.emit(event, payload),
    emitTo: (label, event, payload) => shell.emitTo(label, event, payload),
    window: () => win,
    openDialog: (options) => shell.dialog.open(options),
    message: async (text) => { window.alert(text); },
    confirm: async (text) => window.confirm(text),
  }) });
})();
)JS";

shell::Asset raw_asset(std::string_view mime_type, std::string_view text) {
  return shell::Asset{std::string(mime_type), std::vector<std::uint8_t>(text.begin(), text.end()),
                      shell::ContentEncoding::Identity};
}

// The page's table as the shell serves it; the document loads the adapter before its module.
core::Result<shell::AssetTable> page_table() {
  shell::AssetTable table;
  for (const assets::Asset& asset : assets::asset_table()) {
    table.add(std::string(asset.path),
              shell::Asset{std::string(asset.mime_type),
                           std::vector<std::uint8_t>(asset.brotli.begin(), asset.brotli.end()),
                           shell::ContentEncoding::Brotli});
  }
  const assets::Asset* document = assets::find_asset(assets::asset_table(), "/index.html");
  if (document == nullptr) return core::fail(core::CoreError::io("the page has no document"));
  auto html = assets::decompress(*document);
  if (!html) return core::fail(html.error());
  const std::size_t script = html->find("<script");
  if (script == std::string::npos) return core::fail(core::CoreError::io("no script in page"));
  html->insert(script, "<script src=\"" + std::string(kAdapterPath) + "\"></script>");
  table.add("/index.html", raw_asset(document->mime_type, *html));
  table.add(std::string(kAdapterPath), raw_asset("text/javascript", kAdapter));
  return table;
}

Json brand_object() {
  auto config = core::parse_embedded_config(app::baked_config_text());
  if (!config) return nullptr;
  return Json::parse(config->branding.dump());
}

}  // namespace

int main(int argc, char** argv) {
  shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  auto table = page_table();
  if (!table) {
    std::cerr << table.error().text() << "\n";
    return 1;
  }
  options.assets = std::move(*table);
  options.content_security_policy = std::string(assets::content_security_policy());
  const auto folder =
      app::resolve_launcher_folder(platform::roaming_data_dir(), app::storage_name());
  if (folder) options.data_dir = *folder / "webview";
  options.command_handler = [](shell::CommandRequest request) {
    if (request.command == "branding") return request.responder.resolve(brand_object());
    request.responder.reject("Command " + request.command + " not found");
  };

  auto created = shell::GtkShell::create(std::move(options));
  if (!created) {
    std::cerr << created.error().text() << "\n";
    return 1;
  }
  shell::GtkShell& gtk = **created;
  shell::WindowSettings main;
  main.label = "main";
  main.title = "Tessaron";
  main.width = 1180;
  main.height = 720;
  main.min_width = 960;
  main.min_height = 600;
  main.maximizable = false;
  main.decorations = false;
  main.centered = true;
  if (auto window = gtk.create_window(main); !window) {
    std::cerr << window.error().text() << "\n";
    return 1;
  }
  gtk.run();
  return 0;
}
