/*
 * Fetches the signed launcher release and turns it into an offer for display. fetch_signed_release
 * sends the running version and platform to the endpoints in failover order and verifies the reply
 * against the trusted keys. check_for_update keeps only a newer release and picks the artifact for
 * the install target, falling back to an installer. It marks the offer blocked when the install is
 * managed or only an installer fits. serialize_update_offer renders the offer as JSON.
 */
#include "tessaron/core/update/release_check.hpp"

#include <nlohmann/json.hpp>

#include "tessaron/core/service/rpc.hpp"
#include "tessaron/core/service/signed_document.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/core/update/version.hpp"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;

// Executable and Managed targets both want a plain executable; a managed install still gets an
// offer, only blocked.
proto::ArtifactKind wanted_kind(const InstallTarget& target) {
  switch (target.kind) {
    case InstallTarget::Kind::AppImage:
      return proto::ArtifactKind::AppImage;
    case InstallTarget::Kind::AppBundle:
      return proto::ArtifactKind::AppBundle;
    case InstallTarget::Kind::Executable:
    case InstallTarget::Kind::Managed:
      break;
  }
  return proto::ArtifactKind::Executable;
}

}  // namespace

std::string serialize_update_offer(const UpdateOffer& offer) {
  // Keys stay in insertion order; blockedReason is null when there is no reason.
  nlohmann::ordered_json json;
  json["version"] = offer.version;
  json["notes"] = offer.notes;
  json["mandatory"] = offer.mandatory;
  json["size"] = offer.size;
  json["fileName"] = offer.file_name;
  json["canInstall"] = offer.can_install;
  json["blockedReason"] =
      offer.blocked_reason ? nlohmann::ordered_json(*offer.blocked_reason) : nullptr;
  // Invalid UTF-8 in the notes or reason is replaced rather than making dump throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string_view installer_blocked_reason() {
  return "установка через инсталлятор";
}

const proto::LauncherArtifact* find_release_artifact(const proto::LauncherRelease& release,
                                                     Platform platform,
                                                     const InstallTarget& target) {
  // Two passes: the target's own kind across all artifacts first, then an installer. The first
  // match in release order wins, and nullptr comes back when neither exists for the platform.
  for (const proto::ArtifactKind kind : {wanted_kind(target), proto::ArtifactKind::Installer}) {
    for (const proto::LauncherArtifact& artifact : release.artifacts) {
      if (artifact.platform == platform && artifact.kind == kind) return &artifact;
    }
  }
  return nullptr;
}

Result<proto::Hash> require_artifact_hash(const proto::ObjectRef& object) {
  if (!object.hash) return fail(CoreError::launch("release artifact has no hash"));
  return *object.hash;
}

asio::awaitable<Result<std::optional<proto::LauncherRelease>>> fetch_signed_release(
    CoreState& core, std::string running_version, CancellationToken cancel) {
  const proto::CheckUpdateRequest request{.current_version = std::move(running_version),
                                          .platform = current_platform()};
  const HttpTransport transport = core.transport();
  // Transport, request and token are captured by value, so every failover attempt gets its own
  // copy and only the base URL differs.
  auto attempt = [transport, request, cancel](std::string base) {
    return rpc_check_update(transport, std::move(base), request, cancel);
  };
  auto response = co_await core.endpoint_pool().with_failover(attempt);
  if (!response) co_return fail(std::move(response.error()));
  // An empty release field means nothing is published: no offer, not an error.
  if (response->release.empty()) co_return std::nullopt;
  // The signature is checked before any field of the release is used.
  auto release = decode_signed_release(core.trusted_keys(), response->release, response->signature);
  if (!release) co_return fail(std::move(release.error()));
  co_return std::move(*release);
}

asio::awaitable<Result<std::optional<UpdateOffer>>> check_for_update(
    CoreState& core, std::string running_version, std::function<InstallTarget()> target_of) {
  auto fetched = co_await fetch_signed_release(core, running_version);
  if (!fetched) co_return fail(std::move(fetched.error()));
  if (!*fetched) co_return std::nullopt;
  const proto::LauncherRelease& release = **fetched;
  // An equal or older release gives no offer.
  if (!is_newer_version(release.version, running_version)) co_return std::nullopt;

  // The target is worked out only once a newer release is known.
  const InstallTarget target = target_of();
  const proto::LauncherArtifact* artifact =
      find_release_artifact(release, current_platform(), target);
  if (artifact == nullptr) co_return std::nullopt;
  // A matching artifact without an object or hash is an error, not "no update".
  if (!artifact->object) co_return fail(CoreError::launch("release artifact has no object"));
  if (auto hash = require_artifact_hash(*artifact->object); !hash) {
    co_return fail(std::move(hash.error()));
  }

  std::optional<std::string> blocked;
  if (target.kind == InstallTarget::Kind::Managed) {
    // A managed install's own reason takes precedence over the installer reason.
    blocked = target.reason;
  } else if (artifact->kind == proto::ArtifactKind::Installer) {
    blocked = std::string(installer_blocked_reason());
  }
  // Example: running "1.2.0" with minimum "1.3.0" compares as -1, so the update is mandatory; an
  // empty minimum never makes it so.
  const bool mandatory = !release.minimum_version.empty() &&
                         compare_versions(running_version, release.minimum_version) == -1;
  co_return UpdateOffer{.version = release.version,
                        .notes = release.notes,
                        .mandatory = mandatory,
                        .size = artifact->object->size,
                        .file_name = artifact->file_name,
                        .can_install = !blocked,
                        .blocked_reason = std::move(blocked)};
}

}  // namespace tessaron::core
