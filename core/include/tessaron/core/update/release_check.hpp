// The release check: the service's signed description of the newest launcher release, the
// choice of the artifact that fits this platform and install target, and the offer the page
// shows. apply_update repeats the same check before it downloads.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/service/platform.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/core/update/install_target.hpp"

namespace tessaron::core {

class CoreState;

struct UpdateOffer {
  std::string version;
  std::string notes;
  bool mandatory = false;
  std::uint64_t size = 0;
  std::string file_name;
  bool can_install = false;
  std::optional<std::string> blocked_reason;
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

// {"version","notes","mandatory","size","fileName","canInstall","blockedReason"} in this order.
[[nodiscard]] std::string serialize_update_offer(const UpdateOffer& offer);

// "установка через инсталлятор"
[[nodiscard]] std::string_view installer_blocked_reason();

// The first artifact of the platform whose kind the target wants (AppImage 2, AppBundle 3,
// otherwise 1), else the first installer (4) of the platform, else none.
[[nodiscard]] const proto::LauncherArtifact* find_release_artifact(
    const proto::LauncherRelease& release, Platform platform, const InstallTarget& target);

// The object's hash, or Launch "release artifact has no hash".
[[nodiscard]] Result<proto::Hash> require_artifact_hash(const proto::ObjectRef& object);

// CheckUpdate through the endpoint fail-over, then the signature check with the trusted keys.
// None when the service publishes no release (an empty `release`, whatever the signature).
[[nodiscard]] boost::asio::awaitable<Result<std::optional<proto::LauncherRelease>>>
fetch_signed_release(CoreState& core, std::string running_version, CancellationToken cancel = {});

// The whole check: none when nothing newer fits this platform; the install target is asked
// only once a newer release is known.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<UpdateOffer>>> check_for_update(
    CoreState& core, std::string running_version, std::function<InstallTarget()> target);

}  // namespace tessaron::core
