/*
 * Exercises an in-memory shell that keeps windows, events, channel messages and dialogs as
 * inspectable records instead of showing anything. Tests create windows by label and then drive
 * them two ways: through direct methods, and through invoke, whose reply is collected with wait.
 * Commands prefixed "shell:" are handled by the shell itself, and any other command goes to the
 * installed command handler through a one-shot Responder. Dialog replies are queued until
 * run_posted runs them, and that call stands in for the UI thread.
 */
#include "tessaron/shell/memory_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tessaron::shell {
namespace {

// Sets many fields to non-default values, so the equality check against the stored settings shows
// that the shell keeps each of these fields.
WindowSettings main_window() {
  WindowSettings s;
  s.label = "main";
  s.title = "Tessaron";
  s.width = 1180;
  s.height = 720;
  s.min_width = 960;
  s.min_height = 600;
  s.maximizable = false;
  s.decorations = false;
  s.visible = false;
  s.centered = true;
  return s;
}

// Only the label is set, so every other setting keeps its default; the dialog and event tests only
// need a second window to address.
WindowSettings labelled(std::string label) {
  WindowSettings s;
  s.label = std::move(label);
  return s;
}

class MemoryShellTest : public ::testing::Test {
 protected:
  // Every fixture test starts with exactly one window labelled "main", so a failure here aborts
  // the test before its body relies on that window.
  void SetUp() override { ASSERT_TRUE(shell.create_window(main_window()).has_value()); }
  MemoryShell shell;
};

TEST_F(MemoryShellTest, KeepsWindowsWithTheirSettingsAndState) {
  auto w = shell.window("main");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->settings, main_window());
  EXPECT_FALSE(w->visible);

  // Creating a second window with an existing label fails and leaves the first window's record in
  // place.
  EXPECT_FALSE(shell.create_window(main_window()).has_value()) << "labels are unique";

  ASSERT_TRUE(shell.set_title("main", "Brand").has_value());
  ASSERT_TRUE(shell.set_icon("main", Icon{std::vector<std::uint8_t>(16, 0xff), 2, 2}).has_value());
  // Sixteen bytes fit a 2×2 icon at four bytes per pixel, and a buffer one byte short is refused.
  EXPECT_FALSE(shell.set_icon("main", Icon{std::vector<std::uint8_t>(15, 0xff), 2, 2}).has_value());
  ASSERT_TRUE(shell.show("main").has_value());
  // Minimizing and maximizing are tracked as separate flags, so both read true afterwards.
  ASSERT_TRUE(shell.minimize("main").has_value());
  ASSERT_TRUE(shell.toggle_maximize("main").has_value());
  w = shell.window("main");
  EXPECT_EQ(w->settings.title, "Brand");
  EXPECT_EQ(w->icon->width, 2u);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->minimized);
  EXPECT_EQ(shell.is_maximized("main"), true);

  // Each window method checks the label first, so all four calls fail with the same "not found"
  // text.
  for (auto result : {shell.show("console"), shell.focus("console"), shell.close("console"),
                      shell.set_title("console", "x")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "window console not found");
  }
}

TEST_F(MemoryShellTest, PageWindowFunctionsActOnTheCallingWindow) {
  ASSERT_TRUE(shell.create_window(labelled("console")).has_value());
  // Page-side "shell:window." commands take no label argument and act on the window named as
  // invoke's first argument.
  EXPECT_TRUE(shell.invoke("console", "shell:window.toggle_maximize").wait().ok);
  EXPECT_TRUE(shell.invoke("console", "shell:window.start_dragging").wait().ok);
  auto maximized = shell.invoke("console", "shell:window.is_maximized").wait();
  EXPECT_TRUE(maximized.ok);
  EXPECT_EQ(maximized.value, true);
  EXPECT_EQ(shell.invoke("main", "shell:window.is_maximized").wait().value, false);
  EXPECT_EQ(shell.window("console")->drags, 1);
  EXPECT_EQ(shell.window("main")->drags, 0);

  // Closing through invoke removes the window from has_window and appends its label to the
  // destroyed log.
  EXPECT_TRUE(shell.invoke("console", "shell:window.close").wait().ok);
  EXPECT_FALSE(shell.has_window("console"));
  EXPECT_EQ(shell.destroyed(), std::vector<std::string>{"console"});

  auto unknown = shell.invoke("main", "shell:window.explode").wait();
  EXPECT_FALSE(unknown.ok);
  // An unknown "shell:" command is rejected with the same "Command … not found" wording that app
  // handlers use.
  EXPECT_EQ(unknown.value, "Command shell:window.explode not found");
}

TEST_F(MemoryShellTest, AppCommandsReachTheHandlerAndMayAnswerFromAnyThread) {
  std::vector<std::thread> workers;
  // Three answer paths are covered: resolve on the calling thread, reject from a worker holding a
  // copy of the responder, and no answer at all.
  shell.set_command_handler([&](CommandRequest request) {
    EXPECT_EQ(request.window, "main");
    if (request.command == "echo") return request.responder.resolve(request.args);
    if (request.command == "later") {
      workers.emplace_back([r = request.responder] { r.reject("Не вышло"); });
      return;
    }
    if (request.command == "forget") return;  // dropped without an answer
    request.responder.reject("Command " + request.command + " not found");
  });

  auto echo = shell.invoke("main", "echo", Json{{"x", 1}}).wait();
  EXPECT_TRUE(echo.ok);
  EXPECT_EQ(echo.value, (Json{{"x", 1}}));

  auto later = shell.invoke("main", "later").wait();
  // Workers are joined only after wait returns, which shows that wait saw the reply the worker
  // thread sent.
  for (auto& t : workers) t.join();
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.value, "Не вышло");

  auto forgotten = shell.invoke("main", "forget").wait();
  // Once the last responder copy is dropped without an answer, the request is rejected, so wait
  // does not block forever.
  EXPECT_FALSE(forgotten.ok) << "a request nobody answers is rejected, not left pending";
}

TEST(MemoryShell, WithoutHandlerEveryAppCommandIsNotFound) {
  MemoryShell shell;
  auto reply = shell.invoke("main", "stop ").wait();
  EXPECT_FALSE(reply.ok);
  // The command name is kept verbatim, trailing space included, which yields two spaces before
  // "not found".
  EXPECT_EQ(reply.value, "Command stop  not found");
}

TEST(Responder, AnswersOnce) {
  std::vector<std::pair<bool, Json>> seen;
  {
    // Only the first answer reaches the sink: the later reject is ignored and the destructor adds
    // nothing once answered is true.
    Responder r([&](bool ok, Json v) { seen.emplace_back(ok, std::move(v)); });
    r.resolve(1);
    r.reject(2);
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].first);
  EXPECT_EQ(seen[0].second, 1);
}

TEST(Responder, TakesAnswersWrittenAsJsonText) {
  // With a text sink the text goes there as it is; without one it is read back as a value.
  std::vector<std::pair<bool, Json>> seen;
  std::vector<std::string> texts;
  {
    Responder with_text([&](bool ok, Json v) { seen.emplace_back(ok, std::move(v)); },
                        [&](std::string text) { texts.push_back(std::move(text)); });
    // With a text sink, the raw JSON text is passed on unparsed, and the resolve(3) after it is
    // ignored because the responder has already answered.
    with_text.resolve_json(R"({"a":"\u0436"})");
    with_text.resolve(3);
    Responder without([&](bool ok, Json v) { seen.emplace_back(ok, std::move(v)); });
    without.resolve_json(R"({"a":"\u0436"})");
    Responder malformed([&](bool ok, Json v) { seen.emplace_back(ok, std::move(v)); });
    // Text that fails to parse turns into a rejection rather than a resolved value.
    malformed.resolve_json("{");
  }
  EXPECT_EQ(texts, std::vector<std::string>{R"({"a":"\u0436"})"});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<bool, Json>{true, Json{{"a", "ж"}}}));
  EXPECT_FALSE(seen[1].first);
}

TEST_F(MemoryShellTest, RecordsEventsAndChannelMessages) {
  ASSERT_TRUE(shell.create_window(labelled("console")).has_value());
  ASSERT_TRUE(shell.emit("game:exit", Json{{"session", 1}}).has_value());
  ASSERT_TRUE(shell.emit_to("console", "game:log", Json{{"lines", Json::array()}}).has_value());
  // Sending to an unknown label fails and adds no record, as does the page-side emit below that
  // lacks an event name; that leaves exactly three recorded events.
  EXPECT_FALSE(shell.emit_to("nowhere", "game:log", nullptr).has_value());
  ASSERT_TRUE(shell
                  .invoke("main", "shell:event.emit_to",
                          Json{{"label", "console"}, {"event", "ping"}, {"payload", 5}})
                  .wait()
                  .ok);
  auto bad = shell.invoke("main", "shell:event.emit", Json{{"payload", 5}}).wait();
  EXPECT_FALSE(bad.ok);

  auto events = shell.events();
  ASSERT_EQ(events.size(), 3u);
  // A broadcast from emit carries no target, while emit_to records the label it was sent to.
  EXPECT_EQ(events[0].target, std::nullopt);
  EXPECT_EQ(events[0].name, "game:exit");
  EXPECT_EQ(events[1].target, "console");
  EXPECT_EQ(events[2].name, "ping");
  EXPECT_EQ(events[2].payload, 5);

  ASSERT_TRUE(shell.send_channel(ChannelRef{"main", 7}, Json{{"bytesDone", 1}}).has_value());
  // A channel is addressed by window label and numeric id, and sending to a label with no window
  // fails without recording a message.
  EXPECT_FALSE(shell.send_channel(ChannelRef{"gone", 7}, nullptr).has_value());
  ASSERT_EQ(shell.channel_messages().size(), 1u);
  EXPECT_EQ(shell.channel_messages()[0].channel, (ChannelRef{"main", 7}));
}

TEST_F(MemoryShellTest, DialogsAnswerFromTheScriptOnTheUiThread) {
  shell.script_folder("/home/player/games");
  auto picked =
      shell.invoke("main", "shell:dialog.open",
                   Json{{"directory", true}, {"multiple", false}, {"defaultPath", "/home"}});
  // The shell only queues the open-dialog reply, and nothing resolves until run_posted runs the
  // queue.
  EXPECT_FALSE(picked.ready()) << "the answer waits for the UI thread";
  shell.run_posted();
  EXPECT_EQ(picked.wait().value, "/home/player/games");

  // The scripted folder is used up by the first dialog, so this one returns a null value with ok
  // true, which is how a cancelled pick looks.
  auto cancelled = shell.invoke("main", "shell:dialog.open", Json::object());
  shell.run_posted();
  EXPECT_TRUE(cancelled.wait().ok);
  EXPECT_EQ(cancelled.wait().value, nullptr);

  shell.script_confirm(true);
  std::vector<bool> answers;
  shell.confirm_dialog("main", "Удалить?", [&](bool ok) { answers.push_back(ok); });
  // The scripted confirm answer is used once as well, so the second confirm gets false.
  shell.confirm_dialog("main", "Точно?", [&](bool ok) { answers.push_back(ok); });
  shell.run_posted();
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));

  auto dialogs = shell.dialogs();
  // Each dialog request is logged whether or not a scripted answer was waiting: two folder pickers
  // and two confirms.
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(dialogs[0].kind, MemoryShell::DialogKind::FolderPicker);
  EXPECT_EQ(dialogs[0].options.default_path, "/home");
  EXPECT_TRUE(dialogs[1].options.directory) << "a directory picker unless asked otherwise";
  EXPECT_EQ(dialogs[2].text, "Удалить?");
}

TEST_F(MemoryShellTest, DestroyedWindowsReachTheWindowEventHandler) {
  ASSERT_TRUE(shell.create_window(labelled("console")).has_value());
  // The rule the launcher installs: when "main" goes, the console goes too.
  shell.set_window_event_handler([&](const std::string& label, const WindowEvent& event) {
    if (label != "console" && event.kind == WindowEventKind::Destroyed &&
        shell.has_window("console")) {
      EXPECT_TRUE(shell.close("console").has_value());
    }
  });
  ASSERT_TRUE(shell.close("main").has_value());
  EXPECT_TRUE(shell.window_labels().empty());
  // The destroyed log keeps call order, so "main" comes before the "console" closed from within
  // its event.
  EXPECT_EQ(shell.destroyed(), (std::vector<std::string>{"main", "console"}));
  // A closed window leaves the label list but still has a record that window() can return.
  EXPECT_EQ(shell.window("main")->settings.label, "main") << "kept for inspection";
}

TEST(ParseChannelId, AcceptsOnlyTheChannelForm) {
  EXPECT_EQ(parse_channel_id("__CHANNEL__:0"), 0u);
  EXPECT_EQ(parse_channel_id("__CHANNEL__:42"), 42u);
  // The largest accepted id is UINT64_MAX; the value one higher in the list below is rejected
  // rather than wrapped.
  EXPECT_EQ(parse_channel_id("__CHANNEL__:18446744073709551615"), UINT64_MAX);
  for (std::string_view bad :
       {"", "__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:1x", "__channel__:1", " __CHANNEL__:1",
        "__CHANNEL__:18446744073709551616", "__CHANNEL__:+1"}) {
    EXPECT_EQ(parse_channel_id(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tessaron::shell
