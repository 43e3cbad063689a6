// The launcher's self-update: check_update (the signed release check and the offer, with the
// rule that keeps a release that did not take effect from being offered again) and
// apply_update (download, swap, relaunch, exit). One update at a time, never beside a game.
#include "command_helpers.hpp"
#include "commands/commands.hpp"
#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/base/version.hpp"
#include "tessaron/core/update/release_check.hpp"
#include "tessaron/core/update/staged_install.hpp"
#include "tessaron/core/update/update_download.hpp"
#include "tessaron/platform/child_process.hpp"

extern char** environ;

namespace tessaron::app {

std::error_code relaunch_updated_launcher(const std::filesystem::path& program,
                                          const std::string& version) {
  static constexpr std::string_view kVariable = "TESSARON_UPDATED_TO=";
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(kVariable)) env.emplace_back(*e);
  }
  env.push_back(std::string(kVariable) + version);
  platform::ChildSpec spec;
  spec.program = program;
  spec.env = std::move(env);
  spec.stdout_mode = platform::ChildOutput::Inherit;
  spec.stderr_mode = platform::ChildOutput::Inherit;
  // Not waited for: the child layer reaps it should this launcher still run when it ends.
  auto child = platform::ChildProcess::start(spec);
  if (!child) return child.error();
  return {};
}

}  // namespace tessaron::app

namespace tessaron::app::commands {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";
constexpr std::string_view kUpdateFailedText =
    "Не удалось обновить лаунчер. Что именно — в логе лаунчера";

// The player's sentence for an update failure: the Launch kind names the update, not a game.
std::string update_user_text(const core::CoreError& error, std::string text) {
  return error.kind() == core::CoreError::Kind::Launch ? std::string(kUpdateFailedText) : text;
}

shell::Json json_of(const std::string& text) {
  return shell::Json::parse(text, nullptr, false);
}

// Holds the one update slot; freed when the update ends without exiting the launcher.
class UpdateClaim {
 public:
  explicit UpdateClaim(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  UpdateClaim(const UpdateClaim&) = delete;
  UpdateClaim& operator=(const UpdateClaim&) = delete;
  ~UpdateClaim() { release(); }
  // Frees the slot now, before the page hears the end.
  void release() {
    if (!kept_) state_->update_in_progress.store(false, std::memory_order_release);
    kept_ = true;
  }
  // The launcher is ending: nothing may start in the moments left.
  void keep() { kept_ = true; }

 private:
  std::shared_ptr<AppState> state_;
  bool kept_ = false;
};

// None when the update may start (and the slot is now ours), else the refusal.
boost::asio::awaitable<std::optional<std::string>> claim_update(AppState& state) {
  auto guard = co_await state.running_game_mutex.lock();
  if (state.running_game) co_return "Сначала закройте игру";
  if (state.update_in_progress.exchange(true, std::memory_order_acq_rel)) {
    co_return "Обновление уже идёт";
  }
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<void> check_update(Call call) {
  AppState& state = *call.state;
  const std::string running(core::kLauncherVersion);
  auto offer =
      co_await core::check_for_update(*state.core, running, state.update_hooks.install_target);
  if (!offer) {
    core::log::warn(kCommandsTarget, "update check failed: " + offer.error().display());
    call.request.responder.reject(
        update_user_text(offer.error(), core::user_error_text(offer.error())));
    co_return;
  }
  if (!*offer) {
    call.request.responder.resolve(nullptr);
    co_return;
  }
  const std::string& version = (*offer)->version;
  const std::optional<std::string> updated_to = state.update_hooks.env("TESSARON_UPDATED_TO");
  if (updated_to && core::utf8::is_valid(*updated_to) && *updated_to == version) {
    core::log::warn(kCommandsTarget, "the update to " + version + " left the launcher on " +
                                         running + ", not offering it again");
    (void)state.core->config().save_stale_update(version);
    call.request.responder.resolve(nullptr);
    co_return;
  }
  if (state.core->config().stale_update() == version) {
    call.request.responder.resolve(nullptr);
    co_return;
  }
  core::log::info(kCommandsTarget, "launcher update available: " + version);
  call.request.responder.resolve(json_of(core::serialize_update_offer(**offer)));
}

boost::asio::awaitable<void> apply_update(Call call) {
  // The page's version is read as the command's argument; what is installed is the release.
  auto version = read(call, "version", args::string);
  if (!version) co_return;
  const shell::CommandRequest& request = call.request;
  auto channel =
      read(call, "onEvent", [&request](const shell::Json& v) { return args::channel(v, request); });
  if (!channel) co_return;

  if (auto refused = co_await claim_update(*call.state)) {
    call.request.responder.reject(std::move(*refused));
    co_return;
  }
  UpdateClaim claim(call.state);
  AppState& state = *call.state;
  auto app = call.app;
  const shell::ChannelRef events = *channel;
  core::UpdateRun run{
      *state.core, std::string(core::kLauncherVersion), state.update_hooks.install_target,
      [app, events](const core::UpdateProgress& progress) {
        // Best effort: a page that is gone misses the value, the update goes on.
        (void)app->shell().send_channel(events, json_of(core::serialize_update_progress(progress)));
      }};
  auto installed = co_await core::download_and_install_update(std::move(run));
  if (!installed) {
    // Nothing newer (a release taken back since the offer) fails like the rest: the page reads
    // a resolved answer as the launcher ending and would wait for ever.
    const core::CoreError& error = installed.error();
    std::string text = core::report_command_error("update failed", error);
    claim.release();
    call.request.responder.reject(update_user_text(error, std::move(text)));
    co_return;
  }

  core::log::info(kCommandsTarget, "launcher updated, relaunching " + installed->program.string());
  const std::error_code started =
      state.update_hooks.relaunch
          ? state.update_hooks.relaunch(installed->program, installed->version)
          : std::make_error_code(std::errc::function_not_supported);
  if (started) {
    // The old program goes back, so the launcher that keeps running is the one on disk.
    (void)core::restore_old_install(installed->target);
    const core::CoreError error =
        core::CoreError::launch("start " + installed->program.string() + ": " +
                                core::detail::os_error_text(started.value()));
    (void)core::report_command_error("update failed", error);
    claim.release();
    call.request.responder.reject(std::string(kUpdateFailedText));
    co_return;
  }
  claim.keep();
  call.request.responder.resolve(nullptr);
  call.app->request_exit(0);
}

}  // namespace tessaron::app::commands
