// The launch command through the dispatcher against the test service, with the real JVM running
// the stand-in game: the answer and the events of a whole game, the refusals, two launches at
// once, broken files, a Java that cannot be started, and the token in no log line.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../app_fixture.hpp"
#include "game_console.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/testing/manifest_builder.hpp"
#include "tessaron/testing/stand_in.hpp"
#include "tessaron/testing/test_service.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
namespace ts = tessaron::testing;
using namespace std::chrono_literals;
using shell::Json;
using testing_support::AppFixture;
using testing_support::write_text;

// Used as the session's token so the first test can search every log record for it.
constexpr std::string_view kToken = "game-token-5150";

// Each test starts from an app set up against one scripted endpoint whose signed manifest names
// ts::kStandInMainClass, with build dusk installed on disk.
class LaunchCommandTest : public AppFixture {
 protected:
  void SetUp() override {
    service.add_endpoint();
    // serverPublicKeyHex is the signer's key, so the manifest signed by signer below matches it.
    const std::string block =
        R"({"endpoints":[{"id":"a","baseUrl":")" + service.base_url(0) +
        R"("}],"serverPublicKeyHex":")" + signer.public_hex() +
        R"(","trustedPublicKeysHex":[],"storageName":"Brand","branding":null})";
    auto ready = setup_app_with(*app, inputs(block));
    ASSERT_TRUE(ready.has_value()) << ready.error().text();
    state = app->state();
    // Pinning the pool to the one endpoint makes every request reach the scripted replies.
    state->core->endpoint_pool().set_current_base_url(service.base_url(0));
    service.script(0, "GET", "/yggdrasil/", {ts::Reply::raw(200, R"({"meta":{}})")});
    ts::ManifestBuilder builder;
    builder.launch({.main_class = std::string(ts::kStandInMainClass)});
    service.script(0, "POST", ts::connect_path("GetManifest"), {builder.reply(signer)});
    // By default the game prints one line to each stream and exits with code 3, which the first
    // test expects in game:exit.
    install("out:[main/INFO]: hello\nerr:[main/WARN]: careful\nexit:3\n");
  }

  fs::path build() const { return state->core->config().install_dir() / "dusk"; }

  // Writes a profile whose classpath names g.jar and whose JVM arguments point at script.txt. It
  // copies in the game and agent jars and links the build's java to the test JVM. Calling it again
  // swaps the script, since the jars are overwritten and the link is remade.
  void install(const std::string& script) {
    write_text(
        build() / "tessaron.profile.json",
        R"({"mainClass":"M","javaComponent":"j","javaMajor":17,"os":"linux","arch":"x64",)"
        R"("platformKey":"linux","assetIndex":"5","clientJar":"c.jar","classpath":["g.jar"],)"
        R"("jvmArgs":["-Dtessaron.standin.script=script.txt"],"runtime":"r"})");
    fs::copy_file(ts::stand_in_game_jar(), build() / "g.jar", fs::copy_options::overwrite_existing);
    fs::copy_file(ts::stand_in_agent_jar(), build() / "authlib-injector.jar",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(build() / "runtime/linux/bin");
    // create_symlink fails on an existing link, so the one from an earlier install is removed
    // first.
    fs::remove(build() / "runtime/linux/bin/java");
    fs::create_symlink(ts::java_executable(), build() / "runtime/linux/bin/java");
    write_text(build() / "script.txt", script);
  }

  // Signs in directly through the session store rather than the login commands, with kToken in the
  // account.
  void sign_in() {
    core::Session session;
    session.uuid = "0123";
    session.name = "Steve";
    session.endpoint_id = "a";
    session.account = {"0123", "Steve", std::string(kToken), "client"};
    state->session.set_session(std::move(session));
  }

  // The events of this name, in order.
  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& e : shell.events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  // The running game's slot, read under its lock as the watcher writes it there: none when it
  // is empty or someone holds the lock.
  std::optional<RunningGame> running_game() {
    // try_lock instead of lock, so a check made while the launch or watcher holds the slot reports
    // nothing rather than blocking the test.
    auto guard = state->running_game_mutex.try_lock();
    if (!guard.owns_lock()) return std::nullopt;
    // Returns a copy, so the caller can use the token after the lock is dropped.
    return state->running_game;
  }
  bool slot_empty() {
    auto guard = state->running_game_mutex.try_lock();
    // A held lock counts as not empty, so polling goes on until the holder is done.
    return guard.owns_lock() && !state->running_game;
  }

  // Waits until the game's end has been announced.
  bool wait_exit(std::size_t count = 1) const {
    // 1500 polls of 10 ms give up after about 15 seconds; count lets a test wait for a later
    // game's end, since earlier events stay in the list.
    for (int i = 0; i < 1500; ++i) {
      if (events("game:exit").size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  ts::TestService service;
  ts::TestSigner signer;
  std::shared_ptr<AppState> state;
};

TEST_F(LaunchCommandTest, AWholeGameAnswersItsSessionAndAnnouncesStartAndEnd) {
  sign_in();
  core::log::CaptureScope capture("trace");
  const auto reply = call("launch", {{"profile", "dusk"}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  // The reply is the session number, which both events and the log snapshot must repeat.
  const std::uint64_t session = reply.value.get<std::uint64_t>();
  EXPECT_GE(session, 1u);
  ASSERT_TRUE(wait_exit());
  const auto started = events("game:started");
  ASSERT_EQ(started.size(), 1u);
  // Comparing dumps checks the exact keys and their order, not only the values.
  EXPECT_EQ(started[0].dump(), Json({{"session", session}, {"build", "dusk"}}).dump());
  EXPECT_EQ(
      events("game:exit")[0].dump(),
      Json({{"session", session}, {"build", "dusk"}, {"code", 3}, {"stopped", false}}).dump());
  {
    // The log is read under its own mutex because the game's output is appended to it while the
    // game runs.
    std::lock_guard lock(state->game_log->mutex);
    const auto snapshot = state->game_log->log.game_log_snapshot();
    EXPECT_EQ(snapshot.session, session);
    std::vector<std::string> texts;
    for (const auto& line : snapshot.lines) texts.push_back(line.text);
    // Lines are matched without the out: and err: prefixes the script puts in front of them.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "[main/INFO]: hello"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "[main/WARN]: careful"), texts.end());
  }
  // The slot is free again once the game has ended.
  for (int i = 0; i < 200; ++i) {
    if (slot_empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(slot_empty());
  bool saw_launching = false;
  // Trace level lets every record through, so kToken is looked for in each message and field.
  // Seeing "launching dusk" shows the capture did record the launch.
  for (const auto& r : capture.records()) {
    EXPECT_EQ(r.message.find(kToken), std::string::npos) << r.message;
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find(kToken), std::string::npos);
    saw_launching |= r.message == "launching dusk";
  }
  EXPECT_TRUE(saw_launching);
  EXPECT_FALSE(shell.has_window("console")) << "the console is off by default";
}

// With the console option saved, launch opens the console before it answers; the waiting script
// keeps the game running until stop.
TEST_F(LaunchCommandTest, TheConsoleOpensWithTheGameWhenSwitchedOn) {
  sign_in();
  ASSERT_TRUE(state->core->config().save_game_console(true).has_value());
  install("out:waiting\nwait\n");
  const auto reply = call("launch", {{"profile", "dusk"}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  auto window = shell.window("console");
  ASSERT_TRUE(window) << "open by the time the launch answers";
  EXPECT_EQ(window->settings, console_window_settings());
  EXPECT_FALSE(window->settings.decorations) << "the page draws its own title bar";
  ASSERT_TRUE(running_game());
  ASSERT_TRUE(call("stop").ok);
  ASSERT_TRUE(wait_exit());

  // A console minimised by the player comes back with the next game, still one window.
  ASSERT_TRUE(shell.minimize("console"));
  ASSERT_TRUE(call("launch", {{"profile", "dusk"}}).ok);
  window = shell.window("console");
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"console"});
  ASSERT_TRUE(call("stop").ok);
  // Waits for two exits because the first game's game:exit is still in the event list.
  ASSERT_TRUE(wait_exit(2));
}

// Refusals come as objects with a message and a retry flag, and retry is false for each case here.
TEST_F(LaunchCommandTest, RefusalsAndTwoLaunchesAtOnce) {
  const auto signed_out = call("launch", {{"profile", "dusk"}});
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.value.dump(),
            R"({"message":"Сессия истекла — войдите заново","retry":false})");

  sign_in();
  // The flag is set straight on the state and cleared again so the later launches are not refused.
  state->update_in_progress = true;
  const auto updating = call("launch", {{"profile", "dusk"}});
  EXPECT_EQ(updating.value.dump(),
            R"({"message":"Идёт обновление лаунчера, дождитесь его конца","retry":false})");
  state->update_in_progress = false;

  const auto bad_id = call("launch", {{"profile", "../dusk"}});
  EXPECT_FALSE(bad_id.ok);
  EXPECT_EQ(bad_id.value["retry"], false);

  // The game waits to be stopped; the later launch waits for the first, then is refused.
  install("out:waiting\nwait\n");
  // Both invocations start before either is awaited, so the two launches overlap.
  auto first = shell.invoke("main", "launch", {{"profile", "dusk"}});
  auto second = shell.invoke("main", "launch", {{"profile", "dusk"}});
  const auto one = first.wait();
  const auto two = second.wait();
  // Either one may take the slot first (both run on the runtime); the other is refused.
  ASSERT_NE(one.ok, two.ok) << one.value.dump() << " / " << two.value.dump();
  // The refused reply is whichever one failed. The winner's game keeps running until its token is
  // cancelled.
  const auto& refused = one.ok ? two : one;
  EXPECT_EQ(refused.value.dump(), R"({"message":"Игра уже запущена","retry":false})");
  const auto running = running_game();
  ASSERT_TRUE(running);
  // Cancelling the running game's token ends it, and game:exit then reports stopped as true.
  running->token.cancel();
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(events("game:exit")[0]["stopped"], true);
}

TEST_F(LaunchCommandTest, BrokenFilesAndAJavaThatCannotStartLeaveNoGame) {
  sign_in();
  // Two recorded files that are gone: removed from the record's view and a retry asked for.
  const fs::path record = build() / ".tessaron/installed.json";
  core::InstalledMap map;
  map["mods/a.jar"] = core::OwnedEntry{std::string(64, 'a'), 2, core::Placement::Copy, false, 1, 0};
  map["mods/b.jar"] = core::OwnedEntry{std::string(64, 'b'), 2, core::Placement::Copy, false, 1, 0};
  ASSERT_TRUE(core::save_installed(record, map).has_value());
  const auto broken = call("launch", {{"profile", "dusk"}});
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.value.dump(),
            R"({"message":"Файлы сборки повреждены (2) и удалены. Нажмите «Повторить», чтобы )"
            R"(скачать их заново","retry":true})");
  // A broken build must stop before the game starts and without filling the slot.
  EXPECT_TRUE(events("game:started").empty());
  EXPECT_FALSE(state->running_game.has_value());
  // Removing the record means the second half fails only on java.
  fs::remove(record);

  // A Java path that is no program.
  fs::remove(build() / "runtime/linux/bin/java");
  // A plain text file with no execute bit stands at the java path, so spawning it fails.
  write_text(build() / "runtime/linux/bin/java", "not a program");
  // Only error records are captured; the check matches the prefix naming the build and the spawn
  // step, whatever system text follows.
  core::log::CaptureScope capture("error");
  const auto refused = call("launch", {{"profile", "dusk"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.value.dump(),
      R"({"message":"Не удалось запустить игру. Что именно — в логе лаунчера","retry":false})");
  bool logged = false;
  for (const auto& r : capture.records()) {
    logged |= r.message.starts_with("launch failed for dusk: launch: spawn java: ");
  }
  EXPECT_TRUE(logged);
  EXPECT_FALSE(state->running_game.has_value());
  EXPECT_TRUE(events("game:started").empty());
}

}  // namespace
}  // namespace tessaron::app
