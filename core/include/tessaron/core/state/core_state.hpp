// The one object through which the launcher reaches its folders, its settings, the network's
// service and what it learned during the run (the machine identity, verified manifests). The
// set-up builds it once; commands, the token keeper, the sync and the game watcher share it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/base/async_once.hpp"
#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/config/client_config.hpp"
#include "tessaron/core/config/keys.hpp"
#include "tessaron/core/config/settings.hpp"
#include "tessaron/core/service/endpoint.hpp"
#include "tessaron/core/service/http_client.hpp"
#include "tessaron/core/service/proto/machine_report.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/core/service/signed_document.hpp"
#include "tessaron/core/service/transport.hpp"

namespace tessaron::core {

// The identity of this computer (digested hardware signals, machine key). Its content belongs
// to the device-identity code; the core only keeps it and hands it back for reports.
struct MachineIdentity {
  virtual ~MachineIdentity() = default;
};

// Builds the machine identity and signs reports with it. The device-identity code provides
// the real one; without it the core uses one that collects nothing and signs nothing.
class IdentityProvider {
 public:
  virtual ~IdentityProvider() = default;
  // Runs once per run, with the signal key that keys the digests; never fails (what cannot
  // be collected is simply missing).
  virtual boost::asio::awaitable<std::shared_ptr<const MachineIdentity>> build_identity(
      const SignalKey& signal_key) = 0;
  // The report for exactly this nonce; one that cannot be signed (in time) goes out unsigned.
  // Signing may wait on a device, so it never runs on the caller's thread.
  virtual boost::asio::awaitable<proto::MachineReport> build_machine_report(
      std::shared_ptr<const MachineIdentity> identity, proto::Bytes nonce,
      std::string launcher_version) const = 0;
};

// The context that crash and launcher-log reports carry.
struct ReportContext {
  std::map<std::string, std::string> attributes;  // "launcher", "platform", "os"
  std::int64_t created_at_unix_nanos = 0;
};

class CoreState : public std::enable_shared_from_this<CoreState> {
 public:
  struct Options {
    HttpClientSettings http;                     // time-outs, roots (tests inject theirs)
    std::shared_ptr<IdentityProvider> identity;  // none: the collecting-nothing provider
  };

  // Builds the state: trusted keys (Config error when one cannot be parsed), the HTTP client
  // and transport on `executor`, the endpoint pool, the client token (Io error when it cannot
  // be written), the signal key, the settings snapshot and empty caches.
  [[nodiscard]] static Result<std::shared_ptr<CoreState>> create(
      boost::asio::any_io_executor executor, std::filesystem::path config_dir,
      std::filesystem::path data_dir, ClientConfig config, Options options = {});

  const std::filesystem::path& config_dir() const { return config_dir_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  EndpointPool& endpoint_pool() { return *endpoint_pool_; }
  const std::vector<VerifyingKey>& trusted_keys() const { return trusted_keys_; }
  const std::string& client_token() const { return client_token_; }
  HttpTransport& transport() { return transport_; }
  const HttpTransport& transport() const { return transport_; }
  SettingsSnapshot& config() { return *config_; }
  const SettingsSnapshot& config() const { return *config_; }
  const std::optional<SignalKey>& signal_key() const { return signal_key_; }

  // Folders derived from the current settings; a build id must be one plain path component.
  [[nodiscard]] Result<std::filesystem::path> profile_dir(std::string_view build_id) const;
  [[nodiscard]] Result<std::filesystem::path> profile_state_dir(std::string_view build_id) const;
  [[nodiscard]] Result<std::filesystem::path> game_dir(std::string_view build_id) const;
  std::filesystem::path object_store_dir() const;

  // The base URL of the first configured endpoint with this id (from the settings, not the pool).
  std::optional<std::string> endpoint_base_url(std::string_view endpoint_id) const;
  std::vector<EndpointConfig> configured_endpoints() const;

  // The verified manifest of a build fetched during this run, if any.
  SharedSignedManifest cached_manifest(std::string_view build_id) const;
  void clear_access_token();

  static ReportContext report_context();
  static std::optional<std::uint32_t> max_game_memory_mb();

  // The identity of this computer: none at once when there is no signal key; otherwise built
  // on the first call of the run (later callers wait for that one build) and never rebuilt.
  boost::asio::awaitable<std::shared_ptr<const MachineIdentity>> machine_identity();
  const IdentityProvider& identity_provider() const { return *identity_provider_; }

  // The builds the service offers for this platform, in its order.
  boost::asio::awaitable<Result<std::vector<proto::ProfileSummary>>> list_profiles(
      CancellationToken cancel = {});
  // The build's signed manifest: up to three fail-over passes while the network fails, then
  // the signature check against the trusted keys; the verified manifest is cached.
  boost::asio::awaitable<Result<SharedSignedManifest>> fetch_manifest(
      std::string build_id, CancellationToken cancel = {});
  // Trades a refresh token for new launcher tokens at the endpoint `endpoint_id` that issued
  // it (no fail-over: no other endpoint may see the token) and makes the new access token
  // current. NoEndpoint when no configured endpoint has that id; an endpoint that does not
  // answer is a Transport error.
  boost::asio::awaitable<Result<proto::Tokens>> refresh_tokens(std::string endpoint_id,
                                                               std::string refresh_token,
                                                               CancellationToken cancel = {});
  // The same trade without touching the transport: for a caller that stores the new bearer
  // only while it still serves the same session (the token keeper).
  boost::asio::awaitable<Result<proto::Tokens>> renew_tokens(std::string endpoint_id,
                                                             std::string refresh_token,
                                                             CancellationToken cancel = {});
  // Reports this computer (when there is a signal key) and keeps the verdict's machine ticket.
  boost::asio::awaitable<Result<void>> check_machine(CancellationToken cancel = {});

 private:
  CoreState() = default;

  std::filesystem::path config_dir_;
  std::filesystem::path data_dir_;
  std::unique_ptr<EndpointPool> endpoint_pool_;
  std::vector<VerifyingKey> trusted_keys_;
  std::string client_token_;
  HttpTransport transport_{nullptr};
  std::unique_ptr<SettingsSnapshot> config_;
  AsyncOnceCell<std::shared_ptr<const MachineIdentity>> identity_cache_;
  std::shared_ptr<IdentityProvider> identity_provider_;

  struct CachedManifest {
    std::uint64_t sequence = 0;  // the fetch's start order: a later-started fetch wins
    SharedSignedManifest manifest;
  };
  mutable std::mutex manifest_mutex_;
  std::map<std::string, CachedManifest, std::less<>> manifest_cache_;
  std::atomic<std::uint64_t> next_fetch_sequence_{1};

  std::optional<SignalKey> signal_key_;
};

// CoreState::create with default options (an identity provider that collects nothing).
[[nodiscard]] Result<std::shared_ptr<CoreState>> new_core_state(
    boost::asio::any_io_executor executor, std::filesystem::path config_dir,
    std::filesystem::path data_dir, ClientConfig config);

}  // namespace tessaron::core
