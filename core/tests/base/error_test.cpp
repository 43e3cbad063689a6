/*
 * Pins the text forms of CoreError: the display and debug strings of each kind and the quoting
 * used in debug output. It also covers how error_chain_text joins causes given as strings or as
 * nested exceptions, and the conversion from a system error code. The user-facing sentences are
 * chosen by kind, or for App errors by phrases found in the message. report_command_error ties
 * these together: it logs the context and display text at error level and returns the user
 * sentence even when the filter drops the record.
 */
#include "tessaron/core/base/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tessaron/core/base/log.hpp"

namespace tessaron::core {
namespace {

using Kind = CoreError::Kind;

TEST(CoreError, DisplayAndDebugTextsOfEveryKind) {
  struct Case {
    CoreError error;
    std::string display;
    std::string debug;
  };
  // App shows its message alone as display text, so the empty-message row checks that nothing else
  // is added.
  const Case cases[] = {
      {CoreError::no_endpoint(), "no endpoint available", "NoEndpoint"},
      {CoreError::app("c", "m"), "m", R"(App { code: "c", message: "m" })"},
      {CoreError::app("second_factor_required", ""), "",
       R"(App { code: "second_factor_required", message: "" })"},
      {CoreError::transport("http 502 Bad Gateway"), "transport: http 502 Bad Gateway",
       R"(Transport("http 502 Bad Gateway"))"},
      {CoreError::untrusted(), "manifest signature is not trusted", "Untrusted"},
      {CoreError::config("x"), "config: x", R"(Config("x"))"},
      {CoreError::sync("s"), "sync: s", R"(Sync("s"))"},
      {CoreError::launch("l"), "launch: l", R"(Launch("l"))"},
      {CoreError::io("i"), "io: i", R"(Io("i"))"},
      {CoreError::cancelled(), "cancelled", "Cancelled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display) << c.debug;
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(CoreError, DebugQuoteEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quote(""), R"("")");
  EXPECT_EQ(debug_quote(R"(say "hi" \ bye)"), R"("say \"hi\" \\ bye")");
  EXPECT_EQ(debug_quote("a\nb\tc\rd"), R"("a\nb\tc\rd")");
  EXPECT_EQ(debug_quote(std::string_view("\0\x1b\x7f", 3)), R"("\0\u{1b}\u{7f}")");
  EXPECT_EQ(debug_quote("игрок «Мирон» 'x'"), "\"игрок «Мирон» 'x'\"");
  EXPECT_EQ(CoreError::app("a\"b", "line\nnext").debug(),
            R"(App { code: "a\"b", message: "line\nnext" })");
}

TEST(ErrorChain, SkipsEmptyAndRepeatedCausesAndKeepsOrder) {
  EXPECT_EQ(error_chain_text({"A", "A", "", "B"}), "A: B");
  // "timeout" is dropped because the text built so far, "request failed: timeout", already
  // contains it; "dns" does not, so it is appended after ": ".
  EXPECT_EQ(error_chain_text({"request failed: timeout", "timeout", "dns"}),
            "request failed: timeout: dns");
  // A cause is compared with everything built so far, not only with the error's own text.
  EXPECT_EQ(error_chain_text({"outer", "middle", "dd"}), "outer: middle");
  // An empty first text still starts the result, so it begins with the separator; only later empty
  // causes are skipped.
  EXPECT_EQ(error_chain_text({"", "cause"}), ": cause");
  EXPECT_EQ(error_chain_text({"only"}), "only");
  EXPECT_EQ(error_chain_text(std::vector<std::string>{}), "");
}

TEST(ErrorChain, FollowsNestedExceptions) {
  try {
    try {
      try {
        throw std::runtime_error("connection refused");
      } catch (...) {
        // This empty middle message is skipped, so the chain joins only the outer and innermost
        // texts.
        std::throw_with_nested(std::runtime_error(""));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("send request"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(error_chain_text(e), "send request: connection refused");
  }
}

TEST(CoreError, FromIoCarriesTheSystemMessageAndNumber) {
  const CoreError e = core_error_from_io(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(e.kind(), Kind::Io);
  // display puts the io prefix before text(), which is the system message followed by the error
  // number passed in.
  EXPECT_EQ(e.display(), "io: No such file or directory (os error 2)");
  EXPECT_EQ(core_error_from_io(std::make_error_code(std::errc::permission_denied)).text(),
            "Permission denied (os error 13)");
}

TEST(UserText, FixedSentencesByKind) {
  const std::string unreachable = "Сервер не отвечает. Проверьте подключение к интернету";
  const std::string local = "Ошибка на этом компьютере. Что именно — в логе лаунчера";
  EXPECT_EQ(user_error_text(CoreError::no_endpoint()), unreachable);
  // Both network kinds give one sentence, whatever the transport detail says.
  EXPECT_EQ(user_error_text(CoreError::transport("anything at all")), unreachable);
  EXPECT_EQ(user_error_text(CoreError::untrusted()),
            "Подпись сборки не совпала — скачайте лаунчер заново");
  EXPECT_EQ(user_error_text(CoreError::config("c")), local);
  EXPECT_EQ(user_error_text(CoreError::io("i")), local);
  EXPECT_EQ(user_error_text(CoreError::sync("s")),
            "Не удалось установить сборку. Что именно — в логе лаунчера");
  EXPECT_EQ(user_error_text(CoreError::launch("l")),
            "Не удалось запустить игру. Что именно — в логе лаунчера");
  EXPECT_EQ(user_error_text(CoreError::cancelled()), "Загрузка отменена");
}

TEST(UserText, AppMessagesByPhrase) {
  const std::string login_down = "Сервер входа сейчас недоступен. Попробуйте позже";
  const std::string empty = "Не удалось выполнить запрос. Попробуйте ещё раз";
  struct Case {
    std::string message;
    std::string expected;
  };
  // A phrase is found anywhere in the message, case-insensitively after Unicode lower-casing, and
  // the first matching row wins. A message with no phrase passes through unchanged unless it is
  // empty or only Unicode white space, which gives the generic sentence.
  const Case cases[] = {
      {"rpc error: Invalid Credentials", "Неверный логин или пароль"},
      {"INVALID CREDENTIALS", "Неверный логин или пароль"},
      // Earlier rows win.
      {"session expired after too many attempts",
       "Слишком много попыток. Подождите несколько минут"},
      {"Session Expired", "Сессия истекла, войдите заново"},
      {"write: broken pipe", login_down},
      {"read tcp: Connection Reset by peer", login_down},
      {"dial tcp: connection refused", login_down},
      {"dial tcp 10.0.0.1:443: I/O timeout", login_down},
      // KELVIN SIGN lower-cases to a plain k.
      {"too many attempts, bac\u212A off", "Слишком много попыток. Подождите несколько минут"},
      // CAPITAL I WITH DOT ABOVE keeps its dot when lower-cased, so it is no plain i.
      {"\u0130nvalid credentials", "\u0130nvalid credentials"},
      // None of the phrases: the message as it came, blanks and case included.
      {"  Аккаунт заблокирован \n", "  Аккаунт заблокирован \n"},
      {"", empty},
      {" \t\n", empty},
      {"\u00A0\u3000\u2028", empty},
      {"\u200B", "\u200B"},  // ZERO WIDTH SPACE is not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user_error_text(CoreError::app("code", c.message)), c.expected) << c.message;
  }
}

TEST(ReportCommandError, LogsContextAndDisplayAtErrorAndReturnsUserText) {
  log::CaptureScope capture;
  const std::string text = report_command_error("set endpoints", CoreError::config("T"));
  EXPECT_EQ(text, "Ошибка на этом компьютере. Что именно — в логе лаунчера");
  const std::vector<log::Record> expected = {
      {log::Level::Error, "tessaron_lib::commands", "set endpoints: config: T", {}}};
  EXPECT_EQ(capture.records(), expected);
}

TEST(ReportCommandError, FilterSwitchedOffLogsNothingButStillAnswers) {
  log::CaptureScope capture("off");
  // With the filter off nothing is recorded, yet the user text is still returned.
  EXPECT_EQ(report_command_error("news", CoreError::cancelled()), "Загрузка отменена");
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace tessaron::core
