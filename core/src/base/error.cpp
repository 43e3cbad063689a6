/*
 * Turns CoreError values and nested exceptions into text. display() gives a fixed English form for
 * logs, and debug() gives a form with escaped quoting. user_error_text gives a Russian message
 * chosen by error kind, and for App errors by the first known phrase found in the server text.
 * report_command_error logs the display form under the commands target before returning that user
 * message.
 */
#include "tessaron/core/base/error.hpp"

#include <cstdio>
#include <exception>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core {

namespace {

// The log target that report_command_error checks and writes to.
constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";

constexpr std::string_view kServerUnreachable =
    "Сервер не отвечает. Проверьте подключение к интернету";
constexpr std::string_view kLocalFault = "Ошибка на этом компьютере. Что именно — в логе лаунчера";
constexpr std::string_view kEmptyAppMessage = "Не удалось выполнить запрос. Попробуйте ещё раз";
constexpr std::string_view kLoginServerDown = "Сервер входа сейчас недоступен. Попробуйте позже";

// Pairs a lower-case ASCII needle searched for in the lowered server text with the message shown
// to the user when it matches.
struct Phrase {
  std::string_view needle;
  std::string_view user_text;
};
// Tested in this order; the first phrase found decides.
constexpr Phrase kAppPhrases[] = {
    {"invalid credentials", "Неверный логин или пароль"},
    {"too many attempts", "Слишком много попыток. Подождите несколько минут"},
    {"session expired", "Сессия истекла, войдите заново"},
    {"broken pipe", kLoginServerDown},
    {"connection reset", kLoginServerDown},
    {"connection refused", kLoginServerDown},
    {"i/o timeout", kLoginServerDown},
};

// Variant names used by debug(); the trailing "Unknown" covers a value outside the listed
// enumerators.
std::string_view kind_name(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::NoEndpoint:
      return "NoEndpoint";
    case CoreError::Kind::App:
      return "App";
    case CoreError::Kind::Transport:
      return "Transport";
    case CoreError::Kind::Untrusted:
      return "Untrusted";
    case CoreError::Kind::Config:
      return "Config";
    case CoreError::Kind::Sync:
      return "Sync";
    case CoreError::Kind::Launch:
      return "Launch";
    case CoreError::Kind::Io:
      return "Io";
    case CoreError::Kind::Cancelled:
      return "Cancelled";
  }
  return "Unknown";
}

// The phrases are ASCII, so only the lower-case mappings that can yield ASCII matter here:
// A-Z, KELVIN SIGN (to "k") and CAPITAL I WITH DOT ABOVE (to "i" and a combining dot, which
// keeps it from matching a plain "i"). Every other character stays as it is.
std::string lower_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\u212A") {
      out.push_back('k');
      i += 2;
    } else if (text.substr(i, 2) == "\u0130") {
      out.append("i\u0307");
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void append_chain_text(std::string& line, std::string_view cause) {
  // Empty causes and causes already contained in the line are dropped; "open config: No such file"
  // followed by the cause "No such file" stays a single line.
  if (cause.empty() || line.find(cause) != std::string::npos) return;
  line.append(": ");
  line.append(cause);
}

// Walks std::nested_exception depth-first: the outermost what() comes first and each nested cause
// follows it.
void collect_nested(const std::exception& error, std::vector<std::string>& chain) {
  chain.emplace_back(error.what());
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    collect_nested(cause, chain);
  } catch (...) {
    // A cause that is not a standard exception has no text to add.
  }
}

}  // namespace

// App errors show the server text with no prefix; the kinds that carry no text give fixed words.
std::string CoreError::display() const {
  switch (kind_) {
    case Kind::NoEndpoint:
      return "no endpoint available";
    case Kind::App:
      return text_;
    case Kind::Transport:
      return "transport: " + text_;
    case Kind::Untrusted:
      return "manifest signature is not trusted";
    case Kind::Config:
      return "config: " + text_;
    case Kind::Sync:
      return "sync: " + text_;
    case Kind::Launch:
      return "launch: " + text_;
    case Kind::Io:
      return "io: " + text_;
    case Kind::Cancelled:
      return "cancelled";
  }
  return text_;
}

// An Io error with text a"b gives Io("a\"b"), and an App error lists both its code and its
// message.
std::string CoreError::debug() const {
  std::string out(kind_name(kind_));
  switch (kind_) {
    case Kind::NoEndpoint:
    case Kind::Untrusted:
    case Kind::Cancelled:
      return out;
    case Kind::App:
      return out + " { code: " + debug_quote(code_) + ", message: " + debug_quote(text_) + " }";
    default:
      return out + "(" + debug_quote(text_) + ")";
  }
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, pos);
    const char32_t cp = d.code_point;
    pos += d.length;
    switch (cp) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\0':
        out.append("\\0");
        continue;
      default:
        break;
    }
    if (cp == utf8::kInvalid) {
      out.append("\uFFFD");
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out.append(buf);
    } else {
      utf8::append(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

// An empty chain gives empty text; otherwise the causes are joined after the first with ": ".
std::string error_chain_text(const std::vector<std::string>& chain) {
  if (chain.empty()) return {};
  std::string line = chain.front();
  for (std::size_t i = 1; i < chain.size(); ++i) append_chain_text(line, chain[i]);
  return line;
}

std::string error_chain_text(const std::exception& error) {
  std::vector<std::string> chain;
  collect_nested(error, chain);
  return error_chain_text(chain);
}

// OS and generic errors get their number appended in the same " (os error N)" form as file_io's
// os_error_text; other categories give only their message.
CoreError core_error_from_io(const std::error_code& error) {
  const auto& category = error.category();
  if (category == std::system_category() || category == std::generic_category()) {
    return CoreError::io(error.message() + " (os error " + std::to_string(error.value()) + ")");
  }
  return CoreError::io(error.message());
}

// Unreachable-server kinds share one message, and local faults (Config, Io) share another. App
// errors fall through to phrase matching, so "Invalid Credentials." is lowered and matches the
// first phrase, and "Connection reset by peer" gives the login-server message.
std::string user_error_text(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::NoEndpoint:
    case CoreError::Kind::Transport:
      return std::string(kServerUnreachable);
    case CoreError::Kind::Untrusted:
      return "Подпись сборки не совпала — скачайте лаунчер заново";
    case CoreError::Kind::Config:
    case CoreError::Kind::Io:
      return std::string(kLocalFault);
    case CoreError::Kind::Sync:
      return "Не удалось установить сборку. Что именно — в логе лаунчера";
    case CoreError::Kind::Launch:
      return "Не удалось запустить игру. Что именно — в логе лаунчера";
    case CoreError::Kind::Cancelled:
      return "Загрузка отменена";
    case CoreError::Kind::App:
      break;
  }
  const std::string lowered = lower_for_matching(error.text());
  for (const Phrase& phrase : kAppPhrases) {
    if (lowered.find(phrase.needle) != std::string::npos) return std::string(phrase.user_text);
  }
  // Server text that matched no phrase is shown as it is, unless it is blank.
  if (!utf8::is_blank(error.text())) return error.text();
  return std::string(kEmptyAppMessage);
}

std::string report_command_error(std::string_view context, CoreError error) {
  // The message is built only when errors are logged for this target; the user text is returned
  // either way.
  if (log::enabled(log::Level::Error, kCommandsTarget)) {
    std::string message(context);
    message.append(": ");
    message.append(error.display());
    log::error(kCommandsTarget, message);
  }
  return user_error_text(error);
}

}  // namespace tessaron::core
