// The self-update up to the swap: the repeated release check, the artifact for this platform
// and install target, its streamed download into the staging folder with one progress value
// per chunk, the size and digest checks against the signed release, then the staged
// installation. Starting the new program is the caller's part.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/service/http_client.hpp"
#include "tessaron/core/update/install_target.hpp"

namespace tessaron::core {

class CoreState;

struct UpdateProgress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;  // the size the signed release states
  friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

// {"bytesDone":n,"bytesTotal":m}
[[nodiscard]] std::string serialize_update_progress(const UpdateProgress& progress);

// The one name the download is staged under inside the staging folder, whatever the release's
// `file_name` says (that name is only shown to the player).
inline constexpr std::string_view kStagedFileName = "launcher.download";

struct UpdateRun {
  CoreState& core;
  std::string running_version;
  std::function<InstallTarget()> install_target;
  std::function<void(const UpdateProgress&)> progress;
  // The artifact download reads under the stall rule instead of the client's total time-out.
  HttpStreamSettings stream = {};
};

struct InstalledUpdate {
  std::string version;  // the release's version: what was actually installed
  InstallTarget target;
  std::filesystem::path program;  // what to start now
};

[[nodiscard]] boost::asio::awaitable<Result<InstalledUpdate>> download_and_install_update(
    UpdateRun run);

}  // namespace tessaron::core
