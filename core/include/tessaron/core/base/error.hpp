// The one error type of the launcher core, the Result convention built on it, and the
// mapping of errors to the Russian sentences the player sees. Every core operation returns
// Result<T>; nothing throws across a module boundary.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessaron::core {

class CoreError {
 public:
  enum class Kind : std::uint8_t {
    NoEndpoint = 0,
    App = 1,
    Transport = 2,
    Untrusted = 3,
    Config = 4,
    Sync = 5,
    Launch = 6,
    Io = 7,
    Cancelled = 8,
  };

  static CoreError no_endpoint() { return CoreError(Kind::NoEndpoint, {}, {}); }
  static CoreError app(std::string code, std::string message) {
    return CoreError(Kind::App, std::move(code), std::move(message));
  }
  static CoreError transport(std::string text) { return CoreError(Kind::Transport, {}, std::move(text)); }
  static CoreError untrusted() { return CoreError(Kind::Untrusted, {}, {}); }
  static CoreError config(std::string text) { return CoreError(Kind::Config, {}, std::move(text)); }
  static CoreError sync(std::string text) { return CoreError(Kind::Sync, {}, std::move(text)); }
  static CoreError launch(std::string text) { return CoreError(Kind::Launch, {}, std::move(text)); }
  static CoreError io(std::string text) { return CoreError(Kind::Io, {}, std::move(text)); }
  static CoreError cancelled() { return CoreError(Kind::Cancelled, {}, {}); }

  Kind kind() const { return kind_; }
  // The service's error code; empty for every kind but App.
  const std::string& code() const { return code_; }
  // The kind's own text (App: the message); empty for the kinds without payload.
  const std::string& text() const { return text_; }

  // "transport: <text>", "config: <text>", the message alone for App, and so on.
  std::string display() const;
  // `Config("x")`, `App { code: "c", message: "m" }`, `NoEndpoint`.
  std::string debug() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  CoreError(Kind kind, std::string code, std::string text)
      : kind_(kind), code_(std::move(code)), text_(std::move(text)) {}

  Kind kind_;
  std::string code_;
  std::string text_;
};

template <class T>
using Result = std::expected<T, CoreError>;

// Shorthand for the failure side of a Result: `return fail(CoreError::io(...));`
inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected(std::move(e)); }

// A text in debug form: between double quotes, with \" \\ and escapes for control characters.
std::string debug_quote(std::string_view text);

// One line for an error with a chain of causes: the error's own text, then ": " and each
// cause's text that is not empty and not already part of the line, in chain order.
// `chain[0]` is the error itself, `chain[i+1]` the cause of `chain[i]`.
std::string error_chain_text(const std::vector<std::string>& chain);
// The same rule for a standard exception and its nested exceptions (std::nested_exception).
std::string error_chain_text(const std::exception& error);

// Io with the error's own text ("<message> (os error <n>)" for errors of the system).
CoreError core_error_from_io(const std::error_code& error);

// The player's sentence for an error; logs nothing.
std::string user_error_text(const CoreError& error);

// Logs ERROR "<context>: <display>" with the target tessaron_lib::commands and returns the
// player's sentence.
std::string report_command_error(std::string_view context, CoreError error);

}  // namespace tessaron::core
