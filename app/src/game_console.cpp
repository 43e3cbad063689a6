#include "game_console.hpp"

#include "setup.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::app {
namespace {

constexpr std::string_view kConsoleTarget = "tessaron_lib::console";

// The watch's side of the shell: events to the page and the running-game slot.
class ShellGameHost final : public core::GameWatchHost {
 public:
  ShellGameHost(std::shared_ptr<App> app, std::shared_ptr<AppState> state)
      : app_(std::move(app)), state_(std::move(state)) {}

  void send_started(const core::GameStartedEvent& event) override {
    (void)app_->shell().emit("game:started", core::serialize_game_started_event(event));
  }
  void send_log(const core::GameLogEvent& event) override {
    // The heaviest event under a flood: its JSON is written directly, not built as a value.
    (void)app_->shell().emit_json_to(kConsoleWindow, "game:log", core::game_log_event_json(event));
  }
  void send_exit(const core::GameExitEvent& event) override {
    (void)app_->shell().emit("game:exit", core::serialize_game_exit_event(event));
  }
  boost::asio::awaitable<void> release_running_game(std::uint64_t session) override {
    // A launch in progress holds the lock until it has stored its game: never cleared unfilled.
    auto guard = co_await state_->running_game_mutex.lock();
    if (state_->running_game && state_->running_game->session == session) {
      state_->running_game.reset();
    }
  }

 private:
  std::shared_ptr<App> app_;
  std::shared_ptr<AppState> state_;
};

}  // namespace

shell::WindowSettings console_window_settings() {
  shell::WindowSettings settings;
  settings.label = std::string(kConsoleWindow);
  settings.url = "index.html";
  settings.title = compose_window_title("консоль игры");
  settings.width = 1080;
  settings.height = 640;
  settings.min_width = 720;
  settings.min_height = 420;
  // The console view draws its own title bar and window buttons, as the main window's page does.
  settings.decorations = false;
  return settings;
}

core::Result<void> open_console_window(shell::AppHandle& shell) {
  if (shell.has_window(kConsoleWindow)) {
    if (auto done = shell.unminimize(kConsoleWindow); !done) return done;
    if (auto done = shell.show(kConsoleWindow); !done) return done;
    return shell.focus(kConsoleWindow);
  }
  if (auto made = shell.create_window(console_window_settings()); !made) return made;
  if (const auto logo = project_logo()) return shell.set_icon(kConsoleWindow, *logo);
  return {};
}

void close_console_window(shell::AppHandle& shell) {
  if (!shell.has_window(kConsoleWindow)) return;
  if (auto destroyed = shell.destroy(kConsoleWindow); !destroyed) {
    core::log::warn(kConsoleTarget, "окно консоли не закрылось вместе с лаунчером",
                    core::log::display("error", destroyed.error().text()));
  }
}

core::GameWatchStart watch_game(const std::shared_ptr<App>& app,
                                const std::shared_ptr<AppState>& state, std::string build,
                                platform::ChildProcess child, std::string access_token,
                                core::GameWatchTimings timings) {
  return core::start_game_watch(
      app->runtime().executor(), std::make_shared<ShellGameHost>(app, state), state->game_log,
      std::move(build), std::move(child), std::move(access_token), timings);
}

}  // namespace tessaron::app
