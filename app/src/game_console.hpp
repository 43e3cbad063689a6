// The game console window and the watch of a started game, as the launch and the console
// commands use them: the window "console" opened or brought to the front, destroyed with the
// launcher, and the watch whose events go through the shell and whose end frees the
// running-game slot.
#pragma once

#include <memory>
#include <string>

#include "app.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/gamelog/game_watch.hpp"
#include "tessaron/platform/child_process.hpp"
#include "tessaron/shell/app_handle.hpp"

namespace tessaron::app {

inline constexpr std::string_view kConsoleWindow = "console";

// The console window's settings: the page, its title, 1080 x 640, at least 720 x 420.
[[nodiscard]] shell::WindowSettings console_window_settings();

// Restores, shows and focuses the console window, or makes it (with the brand's logo as icon).
[[nodiscard]] core::Result<void> open_console_window(shell::AppHandle& shell);

// Destroys the console window when there is one; a refusal is logged at WARN.
void close_console_window(shell::AppHandle& shell);

// Starts watching a started game (core::start_game_watch on the runtime): `game:started`,
// `game:log` and `game:exit` go through the shell, and at its end the watch empties
// `state->running_game` while it still holds this game. `access_token` is masked in the
// game's output. The caller stores RunningGame {token, session} while it holds the slot.
core::GameWatchStart watch_game(const std::shared_ptr<App>& app,
                                const std::shared_ptr<AppState>& state, std::string build,
                                platform::ChildProcess child, std::string access_token,
                                core::GameWatchTimings timings = {});

}  // namespace tessaron::app
