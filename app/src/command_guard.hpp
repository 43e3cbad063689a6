// The command boundary: nothing a command body throws goes further. An inline body runs inside
// WebKit's signal handler (an exception would unwind through C frames), a task body on the
// runtime (an exception would be dropped and the page would wait forever). The exception is
// logged at ERROR with the command's name and its text, and the request is rejected with the
// player's sentence.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "tessaron/shell/app_handle.hpp"

namespace tessaron::app {

void run_guarded(std::string_view command, const shell::Responder& responder,
                 const std::function<void()>& body);

boost::asio::awaitable<void> run_guarded(std::string command, shell::Responder responder,
                                         boost::asio::awaitable<void> body);

}  // namespace tessaron::app
