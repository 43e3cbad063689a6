/*
 * Assembles the CoreState that holds the launcher's shared pieces: trusted keys, HTTP transport,
 * endpoint pool, client token, signal key, settings snapshot and identity provider. create returns
 * the first error from key parsing, client building or token loading, and then drops the
 * half-built state. The path and endpoint queries read a fresh config_snapshot on every call, so a
 * settings change shows up in the next answer. The manifest cache is read under manifest_mutex_.
 * The machine identity goes through identity_cache_ and needs a signal key.
 */
#include "tessaron/core/state/core_state.hpp"

#include <chrono>

#include "tessaron/core/base/version.hpp"
#include "tessaron/core/service/platform.hpp"
#include "tessaron/core/state/build_paths.hpp"
#include "tessaron/core/state/client_token.hpp"
#include "tessaron/core/state/memory_limit.hpp"

namespace tessaron::core {
namespace {

// Used both in machine reports and in report_context, so the two always name the same OS.
constexpr std::string_view kOsName = "linux";

// Stands in until the device-identity code provides the real provider: no hardware signals,
// no machine key, so reports go out unsigned.
class NoIdentityProvider final : public IdentityProvider {
 public:
  boost::asio::awaitable<std::shared_ptr<const MachineIdentity>> build_identity(
      const SignalKey&) override {
    // Without a real provider the identity is empty and holds no machine key.
    co_return std::make_shared<const MachineIdentity>();
  }
  boost::asio::awaitable<proto::MachineReport> build_machine_report(
      std::shared_ptr<const MachineIdentity>, proto::Bytes nonce,
      std::string launcher_version) const override {
    proto::MachineReport report;
    report.schema_version = 1;
    report.platform = current_platform();
    report.os = std::string(kOsName);
    report.launcher_version = std::move(launcher_version);
    report.nonce = std::move(nonce);
    // The timestamp is a fresh clock reading from report_context, clamped at zero before the cast
    // to unsigned.
    report.timestamp_unix_nanos = static_cast<std::uint64_t>(
        std::max<std::int64_t>(CoreState::report_context().created_at_unix_nanos, 0));
    co_return report;
  }
};

}  // namespace

Result<std::shared_ptr<CoreState>> CoreState::create(boost::asio::any_io_executor executor,
                                                     std::filesystem::path config_dir,
                                                     std::filesystem::path data_dir,
                                                     ClientConfig config, Options options) {
  // Fails before anything is built if the configured keys don't parse.
  auto keys = trusted_public_keys(config.trusted_public_keys_hex, config.server_public_key_hex);
  if (!keys) return fail(keys.error());

  std::shared_ptr<CoreState> state(new CoreState());
  state->trusted_keys_ = std::move(*keys);
  auto client = build_http_client(executor, std::move(options.http));
  if (!client) return fail(std::move(client.error()));
  state->transport_ = new_transport(std::move(*client));
  // The pool reads config.endpoints here, before config is moved into the settings snapshot below.
  state->endpoint_pool_ = std::make_unique<EndpointPool>(config.endpoints, state->transport_);

  // The token lives at config_dir/"client-token" and is created there on first run.
  auto token = load_or_create_client_token(config_dir / "client-token");
  if (!token) return fail(token.error());
  state->client_token_ = std::move(*token);

  // Read from config before config is moved. When this yields no key, machine_identity returns
  // null and check_machine does nothing.
  state->signal_key_ = parse_signal_key(config.hwid_salt_hex);
  state->config_ =
      std::make_unique<SettingsSnapshot>(config_dir / "config.json", std::move(config));
  // Falls back to NoIdentityProvider when the caller passes no provider.
  state->identity_provider_ =
      options.identity ? std::move(options.identity) : std::make_shared<NoIdentityProvider>();
  // config_dir is moved only after its last use for the token and config.json paths.
  state->config_dir_ = std::move(config_dir);
  state->data_dir_ = std::move(data_dir);
  return state;
}

Result<std::shared_ptr<CoreState>> new_core_state(boost::asio::any_io_executor executor,
                                                  std::filesystem::path config_dir,
                                                  std::filesystem::path data_dir,
                                                  ClientConfig config) {
  return CoreState::create(std::move(executor), std::move(config_dir), std::move(data_dir),
                           std::move(config));
}

Result<std::filesystem::path> CoreState::profile_dir(std::string_view build_id) const {
  // Takes a fresh snapshot on each call, so build paths follow the latest install and game folder
  // settings.
  return core::profile_dir(*config_->config_snapshot(), build_id);
}

Result<std::filesystem::path> CoreState::profile_state_dir(std::string_view build_id) const {
  return core::profile_state_dir(*config_->config_snapshot(), build_id);
}

Result<std::filesystem::path> CoreState::game_dir(std::string_view build_id) const {
  return core::game_dir(*config_->config_snapshot(), build_id);
}

std::filesystem::path CoreState::object_store_dir() const {
  return core::object_store_dir(config_->install_dir(), data_dir_);
}

std::optional<std::string> CoreState::endpoint_base_url(std::string_view endpoint_id) const {
  // A linear scan where the first endpoint with a matching id wins. An unknown id gives nullopt.
  for (const auto& endpoint : config_->config_snapshot()->endpoints) {
    if (endpoint.id == endpoint_id) return endpoint.base_url;
  }
  return std::nullopt;
}

std::vector<EndpointConfig> CoreState::configured_endpoints() const {
  return config_->config_snapshot()->endpoints;
}

SharedSignedManifest CoreState::cached_manifest(std::string_view build_id) const {
  std::lock_guard lock(manifest_mutex_);
  auto it = manifest_cache_.find(build_id);
  // Returns null when no manifest of this build has been fetched and verified yet.
  return it == manifest_cache_.end() ? nullptr : it->second.manifest;
}

void CoreState::clear_access_token() {
  transport_.set_access_token(std::nullopt);
}

// A static function, so the identity provider can call it without a CoreState.
ReportContext CoreState::report_context() {
  ReportContext context;
  context.attributes = {
      {"launcher", std::string(kLauncherVersion)},
      {"platform", std::string(*platform_name(static_cast<std::int32_t>(current_platform())))},
      {"os", std::string(kOsName)},
  };
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before the epoch gives a negative count, which is clamped to zero.
  context.created_at_unix_nanos = nanos < 0 ? 0 : static_cast<std::int64_t>(nanos);
  return context;
}

std::optional<std::uint32_t> CoreState::max_game_memory_mb() {
  return core::max_game_memory_mb();
}

boost::asio::awaitable<std::shared_ptr<const MachineIdentity>> CoreState::machine_identity() {
  // Without a signal key there is nothing to build an identity from.
  if (!signal_key_) co_return nullptr;
  // Named before the co_await: g++ 12 destroys closure temporaries inside it twice.
  const auto build = [this]() { return identity_provider_->build_identity(*signal_key_); };
  // The builder is handed to identity_cache_, and only get_or_init decides whether it runs.
  co_return co_await identity_cache_.get_or_init(build);
}

}  // namespace tessaron::core
