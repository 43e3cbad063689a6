/*
 * Downloads the release artifact for this install, verifies it, and installs it in place.
 * download_and_install_update fetches and verifies the signed release again and repeats the target
 * and artifact checks. It derives the object path and expected digest from the artifact hash and
 * streams the object from the current endpoint into staging beside the target. stream_to_file
 * hashes as it writes and holds the body to the signed size. Only a matching digest lets the file
 * go on to prepare_staged_update and install_staged_update; after that, staging is removed and the
 * relaunch path is returned.
 */
#include "tessaron/core/update/update_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/builds/object_path.hpp"
#include "tessaron/core/service/platform.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/core/update/release_check.hpp"
#include "tessaron/core/update/staged_install.hpp"
#include "tessaron/core/update/version.hpp"

// g++ 12 inlines Asio's frame allocator into the coroutine and then takes the frame's own
// operator delete for a mismatch (a false positive of -Wmismatched-new-delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using detail::os_error_text;

CoreError launch_error(std::string text) {
  return CoreError::launch(std::move(text));
}

// Example: "base//" becomes "base", so joining "/objects/" leaves a single slash.
std::string trim_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Streams the body into `staged`, digesting and counting as it goes. The last chunk that
// would pass the stated size is neither written nor reported, and the file is removed.
asio::awaitable<Result<void>> stream_to_file(
    HttpBodyStream& body, const fs::path& staged, std::int32_t algo, const std::string& expected,
    std::uint64_t total, const std::function<void(const UpdateProgress&)>& progress) {
  // A leftover file is emptied, and a new one is readable by its owner only.
  detail::FileDescriptor file(
      ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.valid()) {
    co_return fail(launch_error("create " + staged.string() + ": " + os_error_text(errno)));
  }
  ObjectHasher hasher(algo);
  std::uint64_t done = 0;
  std::error_code ignored;
  for (;;) {
    auto chunk = co_await body.next();
    if (!chunk) {
      file.reset();
      co_return fail(launch_error("download launcher: " + chunk.error().text()));
    }
    // An empty chunk marks the end of the body.
    if (chunk->empty()) break;
    hasher.update(*chunk);
    done += chunk->size();
    // Example: with total 1000 and chunks of 600 and 500, done reaches 1100 on the second, which
    // is dropped; the file is removed and the result counts as untrusted.
    if (done > total) {
      file.reset();
      fs::remove(staged, ignored);
      co_return fail(CoreError::untrusted());
    }
    if (const int error = detail::write_all(file.get(), *chunk); error != 0) {
      file.reset();
      co_return fail(launch_error("write update: " + os_error_text(error)));
    }
    if (progress) progress(UpdateProgress{done, total});
  }
  // Closed before the digest is compared; a mismatch removes the file and is reported ahead of any
  // close error.
  const int closed = file.reset();
  if (std::move(hasher).finish() != expected) {
    fs::remove(staged, ignored);
    co_return fail(CoreError::untrusted());
  }
  if (closed != 0) co_return fail(launch_error("write update: " + os_error_text(closed)));
  co_return Result<void>{};
}

}  // namespace

std::string serialize_update_progress(const UpdateProgress& progress) {
  nlohmann::ordered_json json;
  json["bytesDone"] = progress.bytes_done;
  json["bytesTotal"] = progress.bytes_total;
  return json.dump();
}

asio::awaitable<Result<InstalledUpdate>> download_and_install_update(UpdateRun run) {
  CoreState& core = run.core;
  // The download goes to the endpoint that was current before the check, read once.
  const std::optional<std::string> base = core.endpoint_pool().current_base_url();
  if (!base) co_return fail(CoreError::no_endpoint());

  // Fetched and verified again here, so the version, target and artifact checks below apply to
  // what this run downloads.
  auto fetched = co_await fetch_signed_release(core, run.running_version);
  if (!fetched) co_return fail(std::move(fetched.error()));
  if (!*fetched) co_return fail(launch_error("no launcher release published"));
  const proto::LauncherRelease release = std::move(**fetched);
  if (!is_newer_version(release.version, run.running_version)) {
    co_return fail(launch_error("already up to date"));
  }
  const InstallTarget target = run.install_target();
  if (target.kind == InstallTarget::Kind::Managed) {
    co_return fail(launch_error("this installation is managed and cannot self-update"));
  }
  const proto::LauncherArtifact* chosen =
      find_release_artifact(release, current_platform(), target);
  if (chosen == nullptr) co_return fail(launch_error("no launcher build for this platform"));
  const proto::LauncherArtifact artifact = *chosen;
  // Installers are offered with a reason but never run from here.
  if (artifact.kind == proto::ArtifactKind::Installer) {
    co_return fail(launch_error("this release ships an installer; run it manually"));
  }
  const fs::path staging = update_staging_dir(target.path);
  if (!artifact.object) co_return fail(launch_error("release artifact has no object"));
  auto hash = require_artifact_hash(*artifact.object);
  if (!hash) co_return fail(std::move(hash.error()));
  // The digest length is checked before the digest is turned into an object path.
  const auto algo = static_cast<std::int32_t>(hash->algo);
  // A digest that does not fit its algorithm names no object and could never match.
  if (!check_digest_length(algo, hash->value)) {
    co_return fail(launch_error("release artifact has a bad hash"));
  }
  auto rel_path = object_rel_path(algo, hash->value);
  if (!rel_path) co_return fail(launch_error("release artifact has a bad hash"));
  // Lower-case hex, the form compared against the hasher's result.
  const std::string expected = lower_hex(hash->value);

  std::error_code ec;
  if (fs::create_directories(staging, ec); ec) {
    co_return fail(launch_error("create staging: " + os_error_text(ec.value())));
  }
  const fs::path staged = staging / kStagedFileName;
  // A staged file left by an earlier run is removed; a failure to remove it is ignored.
  fs::remove(staged, ec);

  HttpRequest request;
  request.url = trim_trailing_slashes(*base) + "/objects/" + *rel_path;
  auto opened = co_await core.transport().client()->open(std::move(request), {}, run.stream);
  if (!opened) co_return fail(launch_error("download launcher: " + opened.error().text()));
  // Responses with status 400 to 599 are refused before streaming; other statuses are streamed.
  if (opened->status() >= 400 && opened->status() <= 599) {
    co_return fail(launch_error("download launcher: http " + status_text(opened->status())));
  }
  // The signed size bounds the download, and the signed digest decides whether it is kept.
  if (auto streamed = co_await stream_to_file(*opened, staged, algo, expected,
                                              artifact.object->size, run.progress);
      !streamed) {
    co_return fail(std::move(streamed.error()));
  }

  // For an app bundle this unpacks and returns the ".app" folder; otherwise it returns the
  // downloaded file itself.
  auto prepared = prepare_staged_update(artifact, staged, staging);
  if (!prepared) co_return fail(std::move(prepared.error()));
  if (auto installed = install_staged_update(target, *prepared); !installed) {
    co_return fail(std::move(installed.error()));
  }
  // Staging is cleared only after a successful install; errors here are ignored.
  fs::remove_all(staging, ec);
  // The relaunch path is found only after the swap, so it reflects the new install.
  co_return InstalledUpdate{release.version, target, relaunch_path(target)};
}

}  // namespace tessaron::core
