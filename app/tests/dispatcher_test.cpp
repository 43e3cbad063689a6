/*
 * Drives the command dispatcher through AppFixture's call helper, and tests the argument readers
 * directly. It checks that command names must match the table exactly. It checks that bad
 * arguments are refused, before any body runs, with a reason naming the key and the command. It
 * checks that settings commands reach both general_settings and config.json. Most tests call
 * set_up_state first; the one that skips it shows state-bound commands refused while state-free
 * ones still answer. The threading test calls dispatch_command with its own Responder and a
 * promise to learn on which thread each reply arrives.
 */
#include "dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_fixture.hpp"
#include "command_args.hpp"
#include "tessaron/core/config/client_config.hpp"

namespace tessaron::app {
namespace {

using shell::Json;
using testing_support::AppFixture;

// Adds nothing to AppFixture; it gives these tests their own suite name for TEST_F.
class DispatcherTest : public AppFixture {};

// Each name differs from a real command by case, a surrounding space, or a missing or extra
// letter, and every one is refused with the same not-found text.
TEST_F(DispatcherTest, RejectsNamesOutsideTheTableAsSent) {
  set_up_state();
  for (const char* sent : {"Branding", "branding ", " branding", "brandin", "stopp", "Stop"}) {
    const std::string name = sent;
    const auto reply = call(name);
    EXPECT_FALSE(reply.ok) << name;
    // The refusal echoes the name exactly as sent, so " branding" gives "Command  branding not
    // found" with two spaces.
    EXPECT_EQ(reply.value, "Command " + name + " not found");
  }
}

// Each case pairs a command with bad arguments and the full refusal text. The text is a fixed
// frame naming the key and command, followed by the reader's reason: a missing key, a wrong JSON
// type, or a wrong element shape inside an array.
TEST_F(DispatcherTest, RejectsMissingAndMistypedArgumentsWithoutRunningTheBody) {
  set_up_state();
  struct Case {
    std::string command;
    Json args;
    std::string rejection;
  };
  // The endpoints_set cases show that an element is read either from an object, which needs
  // base_url, or from an array of exactly two items; any other element type is refused as not a
  // struct EndpointInput.
  const Case cases[] = {
      {"set_game_console", Json::object(),
       "invalid args `enabled` for command `set_game_console`: command set_game_console missing "
       "required key enabled"},
      {"set_game_console", Json{{"enabled", "yes"}},
       "invalid args `enabled` for command `set_game_console`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_game_console", Json{{"enabled", nullptr}},
       "invalid args `enabled` for command `set_game_console`: invalid type: null, expected a "
       "boolean"},
      {"open_external", Json{{"url", 5}},
       "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a "
       "string"},
      {"endpoints_set", Json{{"endpoints", Json::object()}},
       "invalid args `endpoints` for command `endpoints_set`: invalid type: map, expected a "
       "sequence"},
      {"endpoints_set", Json{{"endpoints", Json::array({Json{{"id", "x"}}})}},
       "invalid args `endpoints` for command `endpoints_set`: missing field `base_url`"},
      {"endpoints_set", Json{{"endpoints", Json::array({Json::array({"x"})})}},
       "invalid args `endpoints` for command `endpoints_set`: invalid length 1, expected struct "
       "EndpointInput with 2 elements"},
      {"endpoints_set", Json{{"endpoints", Json::array({"x"})}},
       "invalid args `endpoints` for command `endpoints_set`: invalid type: string \"x\", "
       "expected struct EndpointInput"},
      {"endpoints_set", Json{{"endpoints", Json::array({Json{{"id", "x"}, {"base_url", 1.5}}})}},
       "invalid args `endpoints` for command `endpoints_set`: invalid type: floating point "
       "`1.5`, expected a string"},
  };
  // The file is read before any refused call, so the final comparison shows that none of them
  // wrote settings.
  const std::string before = testing_support::read_text(folder() / "config.json");
  for (const auto& c : cases) {
    const auto reply = call(c.command, c.args);
    // The dumped args label a failure, since the same command appears in several cases.
    EXPECT_FALSE(reply.ok) << c.args.dump();
    EXPECT_EQ(reply.value, c.rejection) << c.args.dump();
  }
  EXPECT_EQ(testing_support::read_text(folder() / "config.json"), before)
      << "no refused request changes the settings";
}

// Calls the readers without a dispatcher to check four things: the bare reason from each typed
// reader, the range limits of the integer readers, the framing that required and optional add, and
// the parsing of a channel reference.
TEST(CommandArgs, UnsignedAndChannelReasons) {
  struct Case {
    Json value;
    std::string reason;
  };
  // None of these is an unsigned integer. A negative number is reported as an invalid value, while
  // a float, a numeric string and a boolean are reported as invalid types, so the wording differs.
  const Case unsigned_cases[] = {
      {-1, "invalid value: integer `-1`, expected u64"},
      {1.5, "invalid type: floating point `1.5`, expected u64"},
      {"3", "invalid type: string \"3\", expected u64"},
      {true, "invalid type: boolean `true`, expected u64"},
  };
  for (const auto& c : unsigned_cases) {
    auto read = args::u64(c.value);
    ASSERT_FALSE(read.has_value()) << c.value.dump();
    EXPECT_EQ(read.error(), c.reason);
  }
  // Both ends of the u64 range come back unchanged; 18446744073709551615 is 2^64-1.
  EXPECT_EQ(args::u64(Json(18446744073709551615ull)).value(), 18446744073709551615ull);
  EXPECT_EQ(args::u64(0).value(), 0u);
  // The i32 lower bound -2147483648 is accepted. It is written as -2147483647 - 1 because the
  // literal 2147483648 does not fit an int before negation.
  EXPECT_EQ(args::i32(-2147483648ll).value(), -2147483647 - 1);
  // One past each upper bound is refused: 2147483648 is 2^31 and 4294967296 is 2^32.
  EXPECT_EQ(args::i32(2147483648ll).error(), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(args::u32(4294967296ll).error(), "invalid value: integer `4294967296`, expected u32");

  // Through the request: the key and the command frame the reason.
  shell::CommandRequest request{"main", "game_log_tail", Json{{"lines", -1}},
                                shell::Responder([](bool, Json) {})};
  // required puts the reader's bare reason inside the same key-and-command frame the dispatcher
  // test expects.
  EXPECT_EQ(args::required(request, "lines", args::u64).error(),
            "invalid args `lines` for command `game_log_tail`: invalid value: integer `-1`, "
            "expected u64");
  request.args = Json{{"profile", "x"}, {"maxMemoryMb", nullptr}};
  // optional yields an empty value, not an error, both for a key set to null and for an absent
  // key.
  EXPECT_EQ(args::optional(request, "maxMemoryMb", args::u32).value(), std::nullopt);
  request.args = Json{{"profile", "x"}};
  EXPECT_EQ(args::optional(request, "maxMemoryMb", args::u32).value(), std::nullopt);

  const shell::CommandRequest from_console{"console", "sync_profile", Json::object(),
                                           shell::Responder([](bool, Json) {}), 3};
  // "__CHANNEL__:17" parses to id 17. The reference takes the label "console" and the trailing 3
  // from the request, not from the value.
  EXPECT_EQ(args::channel("__CHANNEL__:17", from_console).value(),
            (shell::ChannelRef{"console", 17, 3}));
  // The refused forms are a non-numeric id after the prefix, an empty id, a number without the
  // prefix, and an object. The error shows the object as JSON text and each string as its raw
  // characters.
  for (const auto& [value, shown] :
       {std::pair{Json("__CHANNEL__:x"), "__CHANNEL__:x"},
        std::pair{Json("__CHANNEL__:"), "__CHANNEL__:"}, std::pair{Json("17"), "17"},
        std::pair{Json{{"__channel__", 1}}, R"({"__channel__":1})"}}) {
    EXPECT_EQ(args::channel(value, from_console).error(),
              "invalid channel value `" + std::string(shown) +
                  "`, expected a string in the `__CHANNEL__:ID` format");
  }
}

// Extra keys in the arguments are ignored by both commands. The new value then shows in
// general_settings and in the saved file.
TEST_F(DispatcherTest, GameConsoleSettingReachesGeneralSettingsAndTheFile) {
  set_up_state();
  const auto set = call("set_game_console", Json{{"enabled", true}, {"ignored", "extra key"}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  // A successful set answers JSON null.
  EXPECT_EQ(set.value, nullptr);

  const auto settings = call("general_settings", Json{{"also", "ignored"}});
  ASSERT_TRUE(settings.ok) << settings.value.dump();
  // The values are compared as dumped text, so key order matters as well as content.
  EXPECT_EQ(
      settings.value.dump(),
      Json({{"installDir", (folder() / "games").string()},
            {"defaultMemoryMb", 4096},
            {"endpoints", Json::array({Json{{"id", "a"}, {"baseUrl", "http://127.0.0.1:9"}}})},
            {"version", "2.0.4"},
            {"gameConsole", true}})
          .dump())
      << "keys in their order";
  // Reloading config.json shows the value was written to disk, not only held in memory.
  auto file = core::load_client_config(folder() / "config.json");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->game_console);
}

// The first element is an object whose extra key n is dropped. The second is a two-item array,
// read as id then base_url. The list keeps that order and is reported back with baseUrl keys.
TEST_F(DispatcherTest, EndpointsSetTakesBothInputFormsAndKeepsTheirOrder) {
  set_up_state();
  const auto set =
      call("endpoints_set",
           Json{{"endpoints", Json::array({Json{{"id", "x"}, {"base_url", "https://x"}, {"n", 1}},
                                           Json::array({"y", "https://y"})})}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  const auto settings = call("general_settings");
  EXPECT_EQ(settings.value["endpoints"],
            Json::array({Json{{"id", "x"}, {"baseUrl", "https://x"}},
                         Json{{"id", "y"}, {"baseUrl", "https://y"}}}));
}

// set_up_state is not called here, so commands that need the state refuse with a text naming the
// command.
TEST_F(DispatcherTest, CommandsThatNeedTheStateWaitForTheSetUp) {
  const auto settings = call("general_settings");
  EXPECT_FALSE(settings.ok);
  EXPECT_NE(settings.value.get<std::string>().find("general_settings"), std::string::npos);
  const auto probe = call("probe_endpoints");
  EXPECT_FALSE(probe.ok);
  EXPECT_NE(probe.value.get<std::string>().find("probe_endpoints"), std::string::npos);

  const auto branding = call("branding");
  EXPECT_TRUE(branding.ok) << "the brand needs no state";
  const auto link = call("open_external", Json{{"url", "file:///etc/passwd"}});
  // The link is refused by its scheme check rather than for lack of state, which shows that check
  // runs without state.
  EXPECT_EQ(link.value, "only http and https links can be opened") << "and neither does a link";
}

// Replies from inline commands, including an argument refusal, arrive on the calling thread. Task
// commands reply on a runtime worker, and even their argument refusal happens there.
TEST_F(DispatcherTest, InlineCommandsAnswerOnTheCallingThreadTasksOnTheRuntime) {
  set_up_state();
  struct Seen {
    std::thread::id thread;
    bool on_worker = false;
    bool ok = false;
  };
  // Reports where and how the responder was called. The promise is shared so the responder's copy
  // can fulfil it from whichever thread runs it, and future.get waits until that happens.
  auto ask = [&](std::string command, Json args) {
    auto promise = std::make_shared<std::promise<Seen>>();
    auto future = promise->get_future();
    shell::Responder responder([this, promise](bool ok, Json) {
      promise->set_value(Seen{std::this_thread::get_id(), runtime.on_worker(), ok});
    });
    // dispatch_command answers true for each of these known commands, even for one refused for its
    // arguments.
    EXPECT_TRUE(dispatch_command(
        app, shell::CommandRequest{"main", std::move(command), std::move(args), responder}));
    return future.get();
  };
  for (const char* inline_command : {"branding", "general_settings"}) {
    const Seen seen = ask(inline_command, Json::object());
    EXPECT_TRUE(seen.ok);
    EXPECT_EQ(seen.thread, std::this_thread::get_id()) << inline_command;
  }
  // A missing enabled key is refused inline, on the same thread as a success.
  const Seen rejected = ask("set_game_console", Json::object());
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.thread, std::this_thread::get_id());

  const Seen probe = ask("probe_endpoints", Json::object());
  EXPECT_TRUE(probe.on_worker);
  // endpoints_set without an endpoints key fails, but the failure is reported from the worker
  // because its arguments are read inside the task.
  const Seen refused_task = ask("endpoints_set", Json::object());
  EXPECT_FALSE(refused_task.ok);
  EXPECT_TRUE(refused_task.on_worker) << "a task reads its arguments when it runs";
}

}  // namespace
}  // namespace tessaron::app
