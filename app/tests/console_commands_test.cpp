// The console window and the game console's commands through the dispatcher and the in-memory
// shell, and a game watched through the shell: its events, its stop and its slot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_fixture.hpp"
#include "commands/commands.hpp"
#include "game_console.hpp"
#include "tessaron/testing/shell_child.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing_support::AppFixture;
using testing_support::read_text;
using testing_support::write_text;

// Gives each test fresh state. The tests lock and read that state directly, alongside the commands
// they call.
class ConsoleCommandsTest : public AppFixture {
 protected:
  void SetUp() override {
    set_up_state();
    state = app->state();
  }

  // Waits for the event (a guard against hangs, not a speed check).
  std::optional<shell::MemoryShell::Event> wait_event(std::string_view name) {
    // Up to 1000 polls of 10 ms, about 10 seconds. It returns the first event of that name, so a
    // later one with the same name is never returned.
    for (int i = 0; i < 1000; ++i) {
      for (const auto& e : shell.events()) {
        if (e.name == name) return e;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  bool slot_empty() {
    auto guard = state->running_game_mutex.try_lock();
    // A held lock counts as not empty, so a check during the watcher's update reads as busy.
    return guard.owns_lock() && !state->running_game;
  }

  std::shared_ptr<AppState> state;
};

TEST_F(ConsoleCommandsTest, BeforeAnyGame) {
  // Before any game: session 0, an empty build, idle status, a limit of 50000 lines and a text
  // limit of 16777216 (16 × 1024 × 1024).
  const auto snapshot = call("game_console_snapshot");
  ASSERT_TRUE(snapshot.ok);
  EXPECT_EQ(snapshot.value.dump(),
            R"({"session":0,"build":"","status":{"state":"idle"},"dropped":0,"limit":50000,)"
            R"("textLimit":16777216,"lines":[]})");
  // stop with no game is not an error and answers null.
  const auto stopped = call("stop");
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.value.is_null());
  // Older game folders on disk do not count: no game ran in this launcher run.
  fs::create_directories(state->core->game_dir("alpha").value() / "logs");
  const auto logs = call("open_game_logs");
  EXPECT_FALSE(logs.ok);
  EXPECT_EQ(logs.value, "Игра ещё не запускалась");
  // Tailing fails while no game has run, whether lines is absent or -1.
  EXPECT_FALSE(call("game_log_tail").ok);
  EXPECT_FALSE(call("game_log_tail", Json{{"lines", -1}}).ok);
}

TEST_F(ConsoleCommandsTest, TailOfTheGameLog) {
  {
    std::lock_guard lock(state->game_log->mutex);
    // reset_game_log begins alpha's log; seq counts from 0, so the last two of three lines are seq
    // 1 and 2.
    state->game_log->log.reset_game_log("alpha");
    for (const char* t : {"one", "two", "[x/ERROR] three"}) {
      state->game_log->log.append_game_line(core::OutputStream::Out, t);
    }
  }
  // A count of 0 gives an empty array, not a failure.
  EXPECT_EQ(call("game_log_tail", Json{{"lines", 0}}).value, Json::array());
  const auto two = call("game_log_tail", Json{{"lines", 2}});
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(two.value.dump(),
            R"([{"seq":1,"stream":"out","level":"info","text":"two"},)"
            R"({"seq":2,"stream":"out","level":"error","text":"[x/ERROR] three"}])");
  // A count larger than the log returns all 3 lines.
  EXPECT_EQ(call("game_log_tail", Json{{"lines", 1000}}).value.size(), 3u);
}

TEST_F(ConsoleCommandsTest, OpenGameLogsOpensTheLogsFolderOrTheGameFolder) {
  // A recording opener found first in PATH stands for the desktop's.
  const fs::path bin = temp.path() / "bin";
  const fs::path out = temp.path() / "opened";
  write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + out.string() +
                                   ".tmp\"\nmv \"" + out.string() + ".tmp\" \"" + out.string() +
                                   "\"\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // Waits up to about 10 seconds for the file, then removes it so the next call's result is not
  // read as this one's.
  const auto opened = [&] {
    for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
    std::string text = read_text(out);
    fs::remove(out);
    return text;
  };
  {
    std::lock_guard lock(state->game_log->mutex);
    state->game_log->log.reset_game_log("alpha");
  }
  const fs::path game = state->core->game_dir("alpha").value();
  fs::create_directories(game);
  // Without a logs subfolder the game folder itself is opened; once logs exists it is opened
  // instead.
  EXPECT_TRUE(call("open_game_logs").ok);
  EXPECT_EQ(opened(), game.string());
  fs::create_directories(game / "logs");
  EXPECT_TRUE(call("open_game_logs").ok);
  EXPECT_EQ(opened(), (game / "logs").string());
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST_F(ConsoleCommandsTest, ConsoleWindowIsMadeOnceAndBroughtBack) {
  ASSERT_TRUE(call("open_game_console").ok);
  auto window = shell.window("console");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->settings, console_window_settings());
  // The title comes from compose_window_title, so it changes with whatever that adds around the
  // label.
  EXPECT_EQ(window->settings.title, compose_window_title("консоль игры"));
  EXPECT_EQ(window->settings.width, 1080);
  EXPECT_EQ(window->settings.min_height, 420);
  EXPECT_FALSE(window->settings.decorations) << "the page draws its own title bar";

  ASSERT_TRUE(shell.minimize("console"));
  ASSERT_TRUE(call("open_game_console").ok);
  window = shell.window("console");
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"console"});  // still one

  // The console going changes nothing; the main window going takes the console with it.
  on_window_event(shell, "console", {shell::WindowEventKind::Destroyed});
  EXPECT_TRUE(shell.has_window("console"));
  on_window_event(shell, "main", {shell::WindowEventKind::Destroyed});
  EXPECT_FALSE(shell.has_window("console"));
  // destroyed() lists only console, so the handler destroys the console alone and leaves main to
  // the shell.
  EXPECT_EQ(shell.destroyed(), std::vector<std::string>{"console"});
}

// watch_game runs while the slot lock is held, as in a launch, and the slot is filled before the
// lock is released, so the watcher's clearing finds it.
TEST_F(ConsoleCommandsTest, StopEndsAWatchedGameAndFreesItsSlot) {
  ASSERT_TRUE(call("open_game_console").ok);
  core::GameWatchStart started;
  {
    auto guard = state->running_game_mutex.try_lock();
    ASSERT_TRUE(guard.owns_lock());
    // The script prints ready and then sleeps 30 seconds, so only stop ends it in time.
    started = watch_game(app, state, "alpha",
                         testing::start_shell_script("echo ready; exec sleep 30"), "");
    state->running_game = RunningGame{started.token, started.session};
  }
  const auto begun = wait_event("game:started");
  ASSERT_TRUE(begun);
  // game:started has no target, so it goes to every window, while game:log is sent only to
  // console.
  EXPECT_EQ(begun->payload.dump(), R"({"session":1,"build":"alpha"})");
  EXPECT_FALSE(begun->target.has_value());
  const auto lines = wait_event("game:log");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->target, "console");

  EXPECT_TRUE(call("stop").ok);
  const auto exit = wait_event("game:exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload.dump(), R"({"session":1,"build":"alpha","code":1,"stopped":true})");
  EXPECT_FALSE(exit->target.has_value());
  // No polling here: the test requires the slot to be clear by the time game:exit is seen.
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(call("game_console_snapshot").value["status"].dump(),
            R"({"state":"exited","code":1,"stopped":true})");
}

// The game ends while the launch still holds the slot lock, and the slot is filled only
// afterwards. Its end must still clear that slot.
TEST_F(ConsoleCommandsTest, AGameThatDiesBeforeItsSlotIsFilledIsStillCleared) {
  auto guard = state->running_game_mutex.try_lock();
  ASSERT_TRUE(guard.owns_lock());
  const auto started = watch_game(app, state, "alpha", testing::start_shell_script("exit 3"), "");
  // The watcher marks the game exited, then waits for the launch's lock before it announces the
  // end: once the mark is seen, an announcement would already be on its way.
  const auto marked_exited = [&] {
    std::lock_guard lock(state->game_log->mutex);
    return state->game_log->log.status() == core::GameStatus::exited(3, false);
  };
  // Up to about 10 seconds for the watcher to record exit code 3 without a stop.
  for (int i = 0; i < 1000 && !marked_exited(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(marked_exited());
  // No game:exit yet, because the watcher waits on the lock this test holds.
  for (const auto& e : shell.events()) EXPECT_NE(e.name, "game:exit");
  // The slot is filled only now, after the game has already ended, as a slow launch would fill it.
  state->running_game = RunningGame{started.token, started.session};
  // Releasing the lock lets the watcher announce the end and clear the slot just filled.
  guard.release();
  const auto exit = wait_event("game:exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload["code"], 3);
  EXPECT_TRUE(slot_empty());
}

}  // namespace
}  // namespace tessaron::app
