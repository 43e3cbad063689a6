// A small program on the real shell: one window "main" with a test page that can call the
// command "echo". The end-to-end tests drive it through WebKitWebDriver with --automation.
#include <cstring>
#include <iostream>

#include "tessaron/shell/gtk_shell.hpp"

namespace {

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Shell demo</title></head>
<body><h1 data-tessaron-drag-region>Tessaron shell</h1></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaron::shell;
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  options.page_files = [](std::string_view) -> tessaron::core::Result<std::optional<PageFile>> {
    return PageFile{"text/html", std::string(kPage)};
  };
  options.content_security_policy = "default-src 'self'";
  options.application_name = "tessaron-shell-demo";
  options.command_handler = [](CommandRequest request) {
    if (request.command == "echo") return request.responder.resolve(request.args);
    request.responder.reject("Command " + request.command + " not found");
  };
  auto shell = GtkShell::create(std::move(options));
  if (!shell) {
    std::cerr << shell.error().text() << "\n";
    return 1;
  }
  WindowSettings main;
  main.label = "main";
  main.title = "Tessaron shell demo";
  main.width = 800;
  main.height = 500;
  main.centered = true;
  if (auto created = (*shell)->create_window(main); !created) {
    std::cerr << created.error().text() << "\n";
    return 1;
  }
  (*shell)->run();
  return 0;
}
