/*
 * Runs one sync of a build. It fetches the manifest, plans every wanted file against the
 * previously installed map, and downloads missing objects into the store in parallel. It then
 * places the files into the profile, prunes files that are no longer wanted, and saves the new
 * installed map. sync_steps carries these steps and reports progress through env.send; run_sync
 * logs the outcome and turns an error into a Failure with a retry flag. The unfinished marker is
 * set before the profile changes and cleared only after the map is saved, so a failure partway
 * leaves it set.
 */
#include "tessaron/core/sync/sync_task.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/builds/features.hpp"
#include "tessaron/core/builds/object_path.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/core/store/manifest_path.hpp"
#include "tessaron/core/store/placement.hpp"
#include "tessaron/core/sync/download.hpp"
#include "tessaron/core/sync/schedule.hpp"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";

// One wanted manifest file: its target in the profile, the identity of its object, and the action
// chosen for it. `released` is set only by seeded classification.
struct PlannedFile {
  std::string path;
  fs::path target;
  std::string object_hex;
  std::vector<std::uint8_t> hash;
  std::uint64_t size = 0;
  std::int32_t file_class = 0;
  std::int32_t algo = 0;
  bool executable = false;
  bool released = false;
  PlanAction action = PlanAction::Keep;
};

// `downloaded` counts objects fetched, not files; `linked` counts files placed by Link or Seed.
struct Counters {
  std::uint64_t downloaded = 0;
  std::uint64_t linked = 0;
  std::uint64_t skipped = 0;
  std::uint64_t pruned = 0;
};

std::int32_t algo_of(const proto::Hash& hash) {
  return static_cast<std::int32_t>(hash.algo);
}

fs::path object_path(const fs::path& store, std::int32_t algo,
                     const std::vector<std::uint8_t>& hash) {
  // The plan has checked every digest's length, so the path always exists here.
  return store / object_rel_path(algo, hash).value();
}

// Copies the shared context for each call so every download carries its own token. `base` points
// at a context in sync_steps, which stays alive until the download stream it awaits returns.
asio::awaitable<Result<void>> download_one(const DownloadContext* base, const ObjectDownload* entry,
                                           CancellationToken token) {
  DownloadContext context = *base;
  context.token = std::move(token);
  co_return co_await download_object(context, *entry);
}

// The sync from the manifest to the cleared marker; the counters of a success.
asio::awaitable<Result<Counters>> sync_steps(SyncEnvironment& env, const std::string& build,
                                             const CancellationToken& token) {
  CoreState& core = env.core;
  auto fetched = co_await core.fetch_manifest(build, token);
  // Cancellation is checked before the fetch result, so a cancel during the fetch is reported as
  // cancelled even if the fetch also failed.
  if (token.is_cancelled()) co_return fail(CoreError::cancelled());
  if (!fetched) co_return fail(std::move(fetched.error()));
  const SharedSignedManifest signed_manifest = std::move(*fetched);
  const proto::Manifest& manifest = signed_manifest->manifest;

  const std::optional<std::string> base_url = core.endpoint_pool().current_base_url();
  if (!base_url) co_return fail(CoreError::no_endpoint());
  auto profile_or = core.profile_dir(build);
  if (!profile_or) co_return fail(std::move(profile_or.error()));
  auto state_or = core.profile_state_dir(build);
  if (!state_or) co_return fail(std::move(state_or.error()));
  const fs::path profile = *profile_or;
  const fs::path state = *state_or;
  const fs::path store = core.object_store_dir();
  const std::size_t limit =
      download_limit(manifest.fetch_tuning ? manifest.fetch_tuning->max_parallel : 0);
  const BuildSettings settings = core.config().build_settings_of(build);

  for (const fs::path& folder : {profile, state}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      co_return fail(
          CoreError::sync("create " + folder.string() + ": " + core_error_from_io(ec).text()));
    }
  }
  const fs::path installed_path = state / "installed.json";
  // The previous map is read before the marker is set; planning compares against it, and pruning
  // uses it to find old files.
  const InstalledMap previous = load_installed(installed_path);
  if (auto marked = mark_install_unfinished(state); !marked) {
    co_return fail(std::move(marked.error()));
  }

  const auto optional_files = optional_feature_files(manifest.features);
  const FeatureSets active = active_feature_sets(manifest.features, settings.feature_selection);
  std::vector<const proto::ManifestFile*> wanted;
  for (const proto::ManifestFile& file : manifest.files) {
    if (wanted_file(optional_files, active.files, file)) wanted.push_back(&file);
  }
  // The Planning snapshot carries zero counts; real totals are known only after the jobs are
  // built.
  env.send(ProgressSnapshot{std::nullopt, 0, 0, 0, 0, SyncStage::Planning});

  Counters counters;
  std::vector<PlannedFile> plan;
  plan.reserve(wanted.size());
  std::set<std::string> wanted_paths;
  for (const proto::ManifestFile* file : wanted) {
    if (auto c = check_sync_cancelled(token); !c) co_return fail(std::move(c.error()));
    if (auto valid = validate_manifest_path(file->path); !valid) {
      co_return fail(std::move(valid.error()));
    }
    if (!file->object) co_return fail(CoreError::sync("file missing object"));
    if (!file->object->hash) co_return fail(CoreError::sync("object missing hash"));
    const proto::Hash& hash = *file->object->hash;
    // A digest that cannot name an object fails the sync before anything is downloaded.
    if (auto checked = check_digest_length(algo_of(hash), hash.value); !checked) {
      co_return fail(CoreError::sync(file->path + ": " + checked.error().text()));
    }
    PlannedFile p;
    p.path = file->path;
    p.target = profile / file->path;
    p.object_hex = lower_hex(hash.value);
    p.hash = hash.value;
    p.size = file->object->size;
    // A policy outside 0..2 is treated as 0.
    p.file_class = file->policy >= 0 && file->policy <= 2 ? file->policy : 0;
    p.algo = algo_of(hash);
    p.executable = file->executable;
    wanted_paths.insert(p.path);
    const auto old = previous.find(p.path);
    const OwnedEntry* entry = old == previous.end() ? nullptr : &old->second;
    // User-policy files are classified by their state in the profile. All other files are compared
    // against their store object by digest.
    if (p.file_class == proto::kFilePolicyUser) {
      const SeededPlan seeded = classify_seeded_file(profile, p.target, entry);
      p.action = seeded.action;
      p.released = seeded.released;
    } else {
      p.action = classify_managed_file(profile, object_path(store, p.algo, p.hash), p.object_hex,
                                       p.target, entry);
    }
    // Keep and Leave need no download or placement, so they count as skipped.
    if (p.action == PlanAction::Keep || p.action == PlanAction::Leave) ++counters.skipped;
    plan.push_back(std::move(p));
  }

  // One job per object: the same digest under two algorithms is two objects, and the algo
  // values that mean one algorithm (every value but SHA-256's and SHA-1's is BLAKE3) one.
  std::map<std::pair<std::string_view, std::string>, ObjectDownload> jobs;
  for (const PlannedFile& p : plan) {
    if (p.action != PlanAction::Link && p.action != PlanAction::Seed) continue;
    // The key is the algorithm's name and the lower hex digest. If a later file shares an object,
    // the executable flag is ORed in: when one of two files using it is executable, the job is
    // marked executable.
    auto [it, inserted] = jobs.try_emplace({hash_algorithm_name(p.algo), p.object_hex});
    if (inserted) {
      it->second = ObjectDownload{p.object_hex, p.hash, p.path, p.size, p.algo, p.executable};
    } else {
      it->second.executable = it->second.executable || p.executable;
    }
  }
  std::vector<ObjectDownload> downloads;
  std::uint64_t starting_bytes = 0;
  std::uint64_t bytes_total = 0;
  for (auto& [key, job] : jobs) {
    const fs::path object = object_path(store, job.algo, job.hash);
    // An object already present is only given its read-only mode, 0555 or 0444; it adds nothing to
    // the byte totals and is not downloaded.
    if (object_present(object, job.size)) {
      set_read_only(object, job.executable ? 0555 : 0444);
      continue;
    }
    // Bytes left in a partial file from an earlier run count as already done, capped at the
    // object's size. A 4-byte part of a 10-byte object starts that object at 4.
    starting_bytes += std::min(job.size, part_length(part_path(object)));
    bytes_total += job.size;
    downloads.push_back(std::move(job));
  }
  // Workers take entries in list order, so downloads start in path order; stable_sort keeps the
  // map's order for equal paths.
  std::stable_sort(
      downloads.begin(), downloads.end(),
      [](const ObjectDownload& a, const ObjectDownload& b) { return a.path < b.path; });

  // files_total here is the number of objects to download, not the number of planned files.
  SyncProgress progress([&env](const ProgressSnapshot& s) { env.send(s); }, downloads.size(),
                        bytes_total, starting_bytes);
  progress.emit(true);
  // The downloads run under a child of the sync's token. The lambda keeps only a pointer to
  // `context`, which stays valid because the stream is awaited in this frame.
  const DownloadContext context{core.transport(), *base_url,    store,      &progress,
                                token.child(),    env.blocking, env.stream, env.pause};
  const DownloadContext* context_ptr = &context;
  DownloadFn download = [context_ptr](const ObjectDownload& entry, CancellationToken t) {
    return download_one(context_ptr, &entry, std::move(t));
  };
  auto results = co_await run_download_stream(downloads, limit, context.token, download);
  // A forced emit sends the final counts even when the throttle dropped the last report.
  progress.emit(true);
  std::optional<CoreError> kept;
  // A real cause is kept over a cancellation. The first failure cancels the other downloads, which
  // then report Cancelled: for the results Cancelled followed by Transport, Transport is kept.
  for (auto& result : results) {
    if (result) {
      ++counters.downloaded;
    } else if (!kept || (kept->kind() == CoreError::Kind::Cancelled &&
                         result.error().kind() != CoreError::Kind::Cancelled)) {
      kept = std::move(result.error());
    }
  }
  // Any download failure ends the sync before any file in the profile is placed.
  if (kept) co_return fail(std::move(*kept));

  InstalledMap installed;
  Placer placer(profile, store);
  std::vector<std::string_view> targets;
  targets.reserve(plan.size());
  for (const PlannedFile& p : plan) targets.push_back(p.target.native());
  // placement_order gives indices into `plan`. A cancellation noticed between files returns with
  // the marker still set.
  for (const std::size_t index : placement_order(targets)) {
    const PlannedFile& p = plan[index];
    if (auto c = check_sync_cancelled(token); !c) co_return fail(std::move(c.error()));
    const fs::path object = object_path(store, p.algo, p.hash);
    Placement placement = Placement::Copy;
    bool released = false;
    switch (p.action) {
      case PlanAction::Keep: {
        const auto old = previous.find(p.path);
        // A kept file with no earlier entry is recorded as hardlinked.
        placement = old == previous.end() ? Placement::Hardlink : old->second.placement;
        // The same bytes may now be wanted executable.
        placer.keep_mode(p.target, p.executable);
        break;
      }
      case PlanAction::Link: {
        auto placed = placer.link(object, p.target, p.executable);
        if (!placed) co_return fail(std::move(placed.error()));
        placement = *placed;
        ++counters.linked;
        break;
      }
      case PlanAction::Seed: {
        auto placed = placer.seed(object, p.target, p.executable);
        if (!placed) co_return fail(std::move(placed.error()));
        // Seeded files are always recorded as released; their placement stays Copy.
        released = true;
        ++counters.linked;
        break;
      }
      case PlanAction::Leave:
        released = p.released;
        break;
    }
    // Every planned file, including Keep and Leave, goes into the new map, which replaces the old
    // one once saved.
    installed[p.path] =
        OwnedEntry{p.object_hex, p.file_class, placement, released, p.size, p.algo, p.executable};
  }

  // Files in the previous map whose paths are not in wanted_paths are removed; how many is
  // reported as `pruned`.
  auto pruned = prune_unwanted_files(profile, previous, wanted_paths);
  if (!pruned) co_return fail(std::move(pruned.error()));
  counters.pruned = *pruned;
  if (auto saved = save_installed(installed_path, installed); !saved) {
    co_return fail(std::move(saved.error()));
  }
  clear_install_unfinished(state);
  // The Done snapshot reports the full totals, whatever the last throttled report showed.
  env.send(ProgressSnapshot{std::nullopt, downloads.size(), downloads.size(), bytes_total,
                            bytes_total, SyncStage::Done});
  co_return counters;
}

}  // namespace

bool wanted_file(const std::unordered_set<std::string>& optional_files,
                 const std::unordered_set<std::string>& active_files,
                 const proto::ManifestFile& file) {
  // Only files listed as optional depend on the active set. With no optional files, every file is
  // wanted.
  if (optional_files.empty() || !optional_files.contains(file.path)) return true;
  return active_files.contains(file.path);
}

asio::awaitable<std::optional<Failure>> run_sync(SyncEnvironment env, std::string build,
                                                 CancellationToken token) {
  log::info(kCommandsTarget, "sync started for " + build);
  env.send(SyncStarted{});
  auto outcome = co_await sync_steps(env, build, token);
  if (outcome) {
    log::info(kCommandsTarget,
              "sync finished for " + build + ": downloaded=" + std::to_string(outcome->downloaded) +
                  " linked=" + std::to_string(outcome->linked) + " skipped=" +
                  std::to_string(outcome->skipped) + " pruned=" + std::to_string(outcome->pruned));
    env.send(SyncFinished{outcome->downloaded, outcome->skipped, outcome->pruned});
    co_return std::nullopt;
  }
  const CoreError& e = outcome.error();
  Failure failure;
  // A cancellation is logged at info level and is never retried. NoEndpoint and Transport errors
  // get the fixed retry text with retry true; any other error gets its user text without retry.
  if (e.kind() == CoreError::Kind::Cancelled) {
    log::info(kCommandsTarget, "sync of " + build + " cancelled by the player");
    failure = {user_error_text(e), false};
  } else {
    log::error(kCommandsTarget, "sync failed for " + build + ": " + e.display());
    if (e.kind() == CoreError::Kind::NoEndpoint || e.kind() == CoreError::Kind::Transport) {
      failure = {std::string(kSyncRetryText), true};
    } else {
      failure = {user_error_text(e), false};
    }
  }
  env.send(SyncFailed{failure.message});
  co_return failure;
}

}  // namespace tessaron::core
