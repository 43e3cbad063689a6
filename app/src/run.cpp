#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include "app.hpp"
#include "commands/commands.hpp"
#include "dispatcher.hpp"
#include "glib_log.hpp"
#include "runtime.hpp"
#include "setup.hpp"
#include "shell_context.hpp"
#include "startup.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/version.hpp"
#include "tessaron/platform/folders.hpp"
#include "tessaron/shell/gtk_shell.hpp"

namespace tessaron::app {
namespace {

constexpr std::string_view kLogTarget = "tessaron_lib";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

bool wants_automation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
  return false;
}

// Ends the process with exit code 101; the line also goes to standard error when there is no
// log to carry it.
[[noreturn]] void fatal(bool logging, const std::string& message) {
  if (!logging) std::cerr << "panic: " << message << "\n";
  core::log::panic(message);
}

struct ContextJob {
  const std::optional<std::filesystem::path>* folder;
  bool automation;
  std::optional<shell::ShellOptions> result;
};

// Builds the shell's context on a thread with an 8 MiB stack and waits for it.
shell::ShellOptions build_context(bool logging, const std::optional<std::filesystem::path>& folder,
                                  bool automation) {
  ContextJob job{&folder, automation, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool created =
      pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStack) == 0;
  if (created) {
    created =
        pthread_create(
            &thread, &attr,
            [](void* data) -> void* {
              auto* job = static_cast<ContextJob*>(data);
              try {
                job->result = shell_context(*job->folder, job->automation);
              } catch (const std::exception& e) {
                std::fprintf(stderr, "the shell's generated context panicked during creation: %s\n",
                             e.what());
                std::_Exit(101);
              }
              return nullptr;
            },
            &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!created) fatal(logging, "unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace

int run(int argc, char** argv) {
  // The launcher's own path, read before any command can run and so before any update can
  // replace the file there: every update of this run installs there.
  (void)platform::executable_path();
  const std::string name = storage_name();
  auto located = locate_launcher_folder(platform::roaming_data_dir(), name);

  std::optional<core::log::LogGuard> log_guard;
  if (located.folder) log_guard = core::log::init_logging(*located.folder / "logs");
  // The move happened before logging could record it; its line goes out now.
  if (located.move_outcome) core::log::emit(*located.move_outcome);

  core::log::info(kLogTarget, "Tessaron launcher starting",
                  core::log::text("version", core::kLauncherVersion));
  const bool logging = log_guard.has_value();
  route_glib_logs();

  shell::ShellOptions options =
      build_context(logging, located.folder, wants_automation(argc, argv));

  // The handlers need the App, which needs the shell: they reach it through this slot, which
  // is filled before the event loop delivers anything.
  auto app_slot = std::make_shared<std::shared_ptr<App>>();
  options.command_handler = [app_slot](shell::CommandRequest request) {
    command_handler (*app_slot)(std::move(request));
  };
  options.window_event_handler = [app_slot](const std::string& label,
                                            const shell::WindowEvent& event) {
    if (*app_slot) on_window_event((*app_slot)->shell(), label, event);
  };
  options.external_link_handler = [](const std::string& url) { (void)open_external_link(url); };

  auto shell = shell::GtkShell::create(std::move(options));
  if (!shell) fatal(logging, "error while running Tessaron: " + shell.error().text());
  Runtime runtime;
  *app_slot = std::make_shared<App>(**shell, runtime);
  // After a self-update the launcher ends with this code once the loop is done.
  auto exit_code = std::make_shared<std::atomic<int>>(0);
  (*app_slot)->set_exit_handler([exit_code, gtk = shell->get()](int code) {
    exit_code->store(code);
    gtk->quit();
  });

  if (auto made = (*shell)->create_window(main_window_settings()); !made) {
    fatal(logging, "error while running Tessaron: " + made.error().text());
  }
  // The set-up runs once, on this thread, before the loop serves any request of the page.
  if (auto ready = setup_app(**app_slot); !ready) {
    fatal(logging,
          "Failed to setup app: error encountered during setup hook: " + ready.error().text());
  }
  (*shell)->run();

  runtime.stop();
  app_slot->reset();
  shell->reset();
  return exit_code->load();
}

}  // namespace tessaron::app
