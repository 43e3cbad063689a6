// Commands of the builds: the build list, a build's optional features and its memory setting.
#include "commands/commands.hpp"
#include "tessaron/core/builds/build_features.hpp"
#include "tessaron/core/builds/build_list.hpp"
#include "tessaron/core/builds/build_settings.hpp"
#include "tessaron/core/state/build_paths.hpp"

namespace tessaron::app::commands {
namespace {

// A build id names one folder under the install folder; anything else is refused under the
// command's context before any file or network work.
bool plain_build_id(Call& call, std::string_view context, const std::string& profile) {
  // Returns false after rejecting, so the caller only has to end the command.
  auto plain = core::check_build_id(profile);
  if (plain) return true;
  call.request.responder.reject(core::report_command_error(context, std::move(plain.error())));
  return false;
}

// Answers the command with the result of a core command body.
void answer(Call& call, std::expected<shell::Json, std::string> result) {
  // reject returns void, so a failed result answers the command and leaves in one statement.
  if (!result) return call.request.responder.reject(std::move(result.error()));
  call.request.responder.resolve(std::move(*result));
}

}  // namespace

boost::asio::awaitable<void> list_builds(Call call) {
  // The build list is produced on the blocking executor, away from the command's own executor.
  auto result =
      co_await core::list_builds(*call.state->core, call.app->runtime().blocking_executor());
  answer(call, std::move(result));
}

boost::asio::awaitable<void> build_features(Call call) {
  auto profile = read(call, "profile", args::string);
  if (!profile) co_return;
  auto result = co_await core::build_features(*call.state->core, std::move(*profile));
  answer(call, std::move(result));
}

boost::asio::awaitable<void> set_build_features(Call call) {
  constexpr std::string_view kContext = "set feature selection";
  auto profile = read(call, "profile", args::string);
  if (!profile) co_return;
  auto selection = read(call, "selection", args::feature_selection);
  // The selection argument is read before the id check, so a bad argument is reported ahead of a
  // refused id.
  if (!selection || !plain_build_id(call, kContext, *profile)) co_return;
  auto saved = call.state->core->config().save_feature_selection(*profile, std::move(*selection));
  if (!saved) {
    call.request.responder.reject(core::report_command_error(kContext, std::move(saved.error())));
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

boost::asio::awaitable<void> set_build_memory(Call call) {
  constexpr std::string_view kContext = "set build memory";
  auto profile = read(call, "profile", args::string);
  if (!profile) co_return;
  // maxMemoryMb is optional: a missing key still gives a value, and only a malformed one lands in
  // the error branch.
  auto memory = args::optional(call.request, "maxMemoryMb", args::u32);
  if (!memory) {
    call.request.responder.reject(memory.error());
    co_return;
  }
  if (!plain_build_id(call, kContext, *profile)) co_return;
  // The limit is derived from the machine's memory. memory_refusal gives a refusal text for the
  // requested value against that limit, and nothing is saved when it does.
  const std::uint32_t limit = core::allowed_memory_mb(call.state->machine_memory_mb());
  if (auto refusal = core::memory_refusal(*memory, limit)) {
    call.request.responder.reject(*refusal);
    co_return;
  }
  // The saved value is exactly what the page sent, after the limit check passed.
  auto saved = call.state->core->config().save_build_memory(*profile, *memory);
  if (!saved) {
    call.request.responder.reject(core::report_command_error(kContext, std::move(saved.error())));
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

void build_settings(Call& call) {
  auto profile = read(call, "profile", args::string);
  // The settings are built only for a plain id, from the config, the profile and the machine's
  // memory, in that order of arguments.
  if (!profile || !plain_build_id(call, "build settings", *profile)) return;
  call.request.responder.resolve(core::serialize_memory_settings(core::memory_settings(
      call.state->core->config(), *profile, call.state->machine_memory_mb())));
}

}  // namespace tessaron::app::commands
