/*
 * Keeps command failures from escaping: each body, whether an inline function or a coroutine, runs
 * inside a catch-all. Whatever it throws is turned into text, logged at ERROR with the command's
 * name, and the responder rejects the request with the user-facing wording of an I/O core error.
 */
#include "command_guard.hpp"

#include <exception>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::app {
namespace {

constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";

std::string exception_text(const std::exception_ptr& thrown) {
  try {
    // Rethrowing the captured exception lets the catch clauses inspect its type; standard
    // exceptions give their error chain, and anything else gives a fixed text.
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return core::error_chain_text(error);
  } catch (...) {
  }
  return "unknown exception";
}

void reject_thrown(std::string_view command, const shell::Responder& responder,
                   const std::exception_ptr& thrown) {
  const std::string text = exception_text(thrown);
  core::log::error(kCommandsTarget, "command failed with an exception",
                   core::log::text("command", command), core::log::display("error", text));
  // The text is wrapped as an I/O core error, and the player sees that error's user-facing
  // sentence.
  responder.reject(core::user_error_text(core::CoreError::io(text)));
}

}  // namespace

void run_guarded(std::string_view command, const shell::Responder& responder,
                 const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    reject_thrown(command, responder, std::current_exception());
  }
}

boost::asio::awaitable<void> run_guarded(std::string command, shell::Responder responder,
                                         boost::asio::awaitable<void> body) {
  // The exception is kept here and handled after the catch block has ended.
  std::exception_ptr thrown;
  try {
    co_await std::move(body);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) reject_thrown(command, responder, thrown);
}

}  // namespace tessaron::app
