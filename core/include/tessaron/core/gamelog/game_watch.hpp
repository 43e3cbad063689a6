// The watch of one running game: two output pumps feed the game log, a ticker sends the new
// lines to the console window every 60 ms, and the watcher waits for the end (or kills the game
// when its token is cancelled), lets the output drain for at most 2 s, records the exit, frees
// the running-game slot and announces the end.
//
// The watcher, each pump and the ticker run on strands of their own; the game log's mutex is
// the only thing they share with each other and with the rest of the launcher.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/gamelog/game_log.hpp"
#include "tessaron/platform/child_process.hpp"

namespace tessaron::core {

struct GameStartedEvent {
  std::uint64_t session = 0;
  std::string build;
};
struct GameLogEvent {
  std::uint64_t session = 0;
  LogLines lines;
};
struct GameExitEvent {
  std::uint64_t session = 0;
  std::string build;
  std::int32_t code = 0;
  bool stopped = false;
  friend bool operator==(const GameExitEvent&, const GameExitEvent&) = default;
};

// {"session","build"}; {"session","lines"}; {"session","build","code","stopped"}.
[[nodiscard]] nlohmann::ordered_json serialize_game_started_event(const GameStartedEvent& event);
[[nodiscard]] nlohmann::ordered_json serialize_game_log_event(const GameLogEvent& event);
[[nodiscard]] nlohmann::ordered_json serialize_game_exit_event(const GameExitEvent& event);
// `game:log` written straight to JSON text, as append_log_lines_json writes its lines.
[[nodiscard]] std::string game_log_event_json(const GameLogEvent& event);

// What the watch needs of the shell. Sending may fail; the watch ignores it.
class GameWatchHost {
 public:
  virtual ~GameWatchHost() = default;
  // `game:started` and `game:exit` go to every window, `game:log` to the console window only.
  virtual void send_started(const GameStartedEvent& event) = 0;
  virtual void send_log(const GameLogEvent& event) = 0;
  virtual void send_exit(const GameExitEvent& event) = 0;
  // Takes the running-game slot's lock (waiting for a launch in progress) and empties the slot
  // when it holds the game of this session.
  virtual boost::asio::awaitable<void> release_running_game(std::uint64_t session) = 0;
};

// The text an access token is replaced by in the game's output.
inline constexpr std::string_view kMaskedSecret = "********";

struct GameWatchTimings {
  std::chrono::milliseconds flush_period{60};
  std::chrono::milliseconds drain_limit{2000};
};

struct GameWatchStart {
  CancellationToken token;
  std::uint64_t session = 0;
};

// Starts a new session in the game log, announces it and hands the process to the watcher on
// a strand of `executor`. Every occurrence of `secret` in the game's output (the player's
// access token; empty: nothing) is masked before a line enters the log. Never fails.
GameWatchStart start_game_watch(boost::asio::any_io_executor executor,
                                std::shared_ptr<GameWatchHost> host,
                                std::shared_ptr<LockedGameLog> game_log, std::string build,
                                platform::ChildProcess child, std::string secret = {},
                                GameWatchTimings timings = {});

// Sends the lines that are new since the last flush (never an empty list).
void flush_console_lines(GameWatchHost& host, LockedGameLog& game_log);

// One output pump: lines of at most 64 KiB read through an 8 KiB buffer, decoded, masked and
// appended while the game log is still in `session`. A piece cut without a line feed leaves to
// the next one a character the cut splits and the longest tail that may begin the secret, so
// that neither is broken. Ends at the end of the stream or at the first read error.
boost::asio::awaitable<void> pump_game_output(platform::UniqueFd pipe, OutputStream stream,
                                              std::shared_ptr<LockedGameLog> game_log,
                                              std::uint64_t session, std::string secret);

// Replaces every occurrence of `secret` in `text` by kMaskedSecret.
void mask_secret(std::string& text, std::string_view secret);

}  // namespace tessaron::core
