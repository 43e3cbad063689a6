// Commands of the service client: probing the endpoints and saving the endpoint list.
#include "commands/commands.hpp"
#include "tessaron/core/state/endpoint_commands.hpp"

namespace tessaron::app::commands {

// Awaits core::probe_endpoints on the core state and answers with endpoint_health_json of its
// results; no branch here rejects.
boost::asio::awaitable<void> probe_endpoints(Call call) {
  auto results = co_await core::probe_endpoints(*call.state->core);
  call.request.responder.resolve(core::endpoint_health_json(results));
}

boost::asio::awaitable<void> endpoints_set(Call call) {
  auto endpoints = read(call, "endpoints", args::endpoint_inputs);
  // When the argument cannot be read, the command returns at once with no answer of its own.
  if (!endpoints) co_return;
  if (auto saved = core::endpoints_set(*call.state->core, std::move(*endpoints)); !saved) {
    // A failed save reaches the page as report_command_error's sentence for the "set endpoints"
    // context; a successful one resolves with null.
    call.request.responder.reject(core::report_command_error("set endpoints", saved.error()));
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

}  // namespace tessaron::app::commands
