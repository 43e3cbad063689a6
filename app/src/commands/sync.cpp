// Commands of the build sync: sync_profile with its event channel, and cancel_sync.
#include "command_helpers.hpp"
#include "commands/commands.hpp"
#include "tessaron/core/state/build_paths.hpp"
#include "tessaron/core/sync/sync_task.hpp"

namespace tessaron::app::commands {
namespace {

shell::Json json_of(const std::string& text) {
  return shell::Json::parse(text, nullptr, false);
}

void reject_failure(Call& call, const core::Failure& failure) {
  call.request.responder.reject(json_of(core::serialize_failure(failure)));
}

}  // namespace

boost::asio::awaitable<void> sync_profile(Call call) {
  auto profile = read(call, "profile", args::string);
  if (!profile) co_return;
  const shell::CommandRequest& request = call.request;
  auto channel =
      read(call, "onEvent", [&request](const shell::Json& v) { return args::channel(v, request); });
  if (!channel) co_return;
  // A build id names one folder under the install folder, nothing else.
  if (auto plain = core::check_build_id(*profile); !plain) {
    reject_failure(call, {core::report_command_error("sync", std::move(plain.error())), false});
    co_return;
  }
  const core::CancellationToken token;
  auto claimed = claim_active_sync(call.state, *profile, token);
  if (const auto* refused = std::get_if<Failure>(&claimed)) {
    reject_failure(call, {refused->message, refused->retry});
    co_return;
  }
  std::optional<core::Failure> failure;
  {
    const SyncGuard guard = std::move(std::get<SyncGuard>(claimed));
    auto app = call.app;
    const shell::ChannelRef events = *channel;
    core::SyncEnvironment env{*call.state->core,
                              [app, events](const core::SyncEvent& event) {
                                // Best effort: a page that is gone misses the event, the sync goes
                                // on.
                                (void)app->shell().send_channel(
                                    events, json_of(core::serialize_sync_event(event)));
                              },
                              call.app->runtime().blocking_executor()};
    failure = co_await core::run_sync(std::move(env), *profile, token);
  }  // the slot is free before the page hears the end
  if (failure) {
    reject_failure(call, *failure);
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

void cancel_sync(Call& call) {
  {
    std::lock_guard lock(call.state->active_sync_mutex);
    if (call.state->active_sync) call.state->active_sync->cancel.cancel();
  }
  call.request.responder.resolve(nullptr);
}

}  // namespace tessaron::app::commands
