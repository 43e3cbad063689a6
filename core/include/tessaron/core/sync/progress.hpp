// The page's side of a build sync: the events sent over the sync's channel, the shared progress
// counters that the parallel downloads feed (turned into at most one event per 100 ms), and
// the failure value the sync answers with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tessaron::core {

enum class SyncStage : std::uint8_t { Planning = 0, Downloading = 1, Done = 2 };

[[nodiscard]] std::string_view sync_stage_label(SyncStage stage);

struct ProgressSnapshot {
  std::optional<std::string> current_path;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  SyncStage stage = SyncStage::Downloading;
  friend bool operator==(const ProgressSnapshot&, const ProgressSnapshot&) = default;
};

struct SyncStarted {};
struct SyncFinished {
  std::uint64_t downloaded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t pruned = 0;
};
struct SyncFailed {
  std::string message;
};
using SyncEvent = std::variant<SyncStarted, ProgressSnapshot, SyncFinished, SyncFailed>;

// Compact JSON: {"event":"started"}, {"event":"progress","data":{...}}, and so on.
[[nodiscard]] std::string serialize_sync_event(const SyncEvent& event);

// The error value of a sync (and of a game start).
struct Failure {
  std::string message;
  bool retry = false;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// {"message":...,"retry":...}
[[nodiscard]] std::string serialize_failure(const Failure& failure);

using ProgressSink = std::function<void(const ProgressSnapshot&)>;

// Shared by the sync task and its downloads; safe to call from any thread. The sink runs under
// the emission lock (so events leave in order): it must be quick and never call back in.
class SyncProgress {
 public:
  SyncProgress(ProgressSink sink, std::uint64_t files_total, std::uint64_t bytes_total,
               std::uint64_t bytes_done);

  void set_current_path(std::string path);
  void add_bytes(std::uint64_t n);
  // Sets one download's credited bytes from `counted` to `now` (and `counted` to `now`): a rise
  // is added and emitted, a fall is taken off (never below 0) without an event.
  void set_file_bytes(std::uint64_t& counted, std::uint64_t now);
  void file_done();
  // Hands the sink a downloading snapshot unless one went out less than 100 ms ago (a forced
  // one always goes and restarts the window). The byte and file counts of the snapshots it
  // sends never go below those it sent before, so the page's bar never runs backwards while a
  // restarted download catches up.
  void emit(bool forced);

  [[nodiscard]] std::uint64_t files_done() const { return files_done_.load(); }
  [[nodiscard]] std::uint64_t bytes_done() const { return bytes_done_.load(); }
  [[nodiscard]] std::uint64_t files_total() const { return files_total_; }
  [[nodiscard]] std::uint64_t bytes_total() const { return bytes_total_; }

  // The clock of the 100 ms window (tests step their own).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void set_clock_for_test(Clock clock) { clock_ = std::move(clock); }

 private:
  ProgressSink sink_;
  const std::uint64_t files_total_;
  const std::uint64_t bytes_total_;
  std::atomic<std::uint64_t> files_done_{0};
  std::atomic<std::uint64_t> bytes_done_;
  std::mutex path_mutex_;
  std::optional<std::string> current_path_;
  std::mutex emission_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_emission_;
  std::uint64_t sent_files_ = 0;
  std::uint64_t sent_bytes_ = 0;
  Clock clock_;
};

}  // namespace tessaron::core
