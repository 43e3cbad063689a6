/*
 * Checks run_guarded, which runs a command body inline or as an Asio coroutine. When the body
 * throws, the guard logs one error record naming the command and answers the page with a fixed
 * failure text. A Responder built by recording stores that single answer for inspection, and a log
 * CaptureScope collects the records. A body that answers by itself leaves both untouched.
 */
#include "command_guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "tessaron/core/base/log.hpp"

namespace tessaron::app {
namespace {

namespace asio = boost::asio;
namespace log = core::log;
using shell::Json;

// The page gets this same text for anything thrown; the details go only to the log.
constexpr std::string_view kUserText = "Ошибка на этом компьютере. Что именно — в логе лаунчера";

// answered stays false until the responder runs, so a guard that never answers fails the checks.
struct Answer {
  bool answered = false;
  bool ok = true;
  Json value;
};

shell::Responder recording(Answer& answer) {
  return shell::Responder([&answer](bool ok, Json value) {
    answer = Answer{true, ok, std::move(value)};
  });
}

log::Record logged(std::string_view command, std::string_view text) {
  return {log::Level::Error,
          "tessaron_lib::commands",
          "command failed with an exception",
          {log::text("command", command), log::display("error", text)}};
}

TEST(CommandGuard, AThrowingInlineBodyIsLoggedAndRejected) {
  const struct {
    const char* name;
    std::function<void()> body;
    const char* text;
  } cases[] = {
      {"standard exception", [] { throw std::runtime_error("settings vanished"); },
       "settings vanished"},
      {"anything else", [] { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureScope capture;
    Answer answer;
    // A thrown value that is not an exception, such as 42, still reaches the page as kUserText,
    // and the log notes "unknown exception".
    run_guarded("general_settings", recording(answer), c.body);
    EXPECT_TRUE(answer.answered);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, kUserText);
    EXPECT_EQ(capture.records(), std::vector{logged("general_settings", c.text)});
  }
}

TEST(CommandGuard, AThrowingTaskBodyIsLoggedAndRejected) {
  log::CaptureScope capture;
  Answer answer;
  asio::io_context io;
  auto body = []() -> asio::awaitable<void> {
    throw std::runtime_error("probe exploded");
    // co_return makes the lambda a coroutine, so the throw happens when io.run drives the task,
    // not when body() is called.
    co_return;
  };
  asio::co_spawn(io, run_guarded("probe_endpoints", recording(answer), body()), asio::detached);
  io.run();
  EXPECT_TRUE(answer.answered) << "the page gets its answer";
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, kUserText);
  EXPECT_EQ(capture.records(), std::vector{logged("probe_endpoints", "probe exploded")});
}

TEST(CommandGuard, ABodyThatAnswersIsLeftAlone) {
  log::CaptureScope capture;
  Answer answer;
  const shell::Responder responder = recording(answer);
  run_guarded("branding", responder, [&] { responder.resolve(Json(1)); });
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace tessaron::app
