/*
 * Turns sync events and failures into compact JSON text, and throttles the progress reports sent
 * while objects download. SyncProgress keeps atomic file and byte counters that downloads raise
 * concurrently. Each raise calls emit, which holds one mutex, drops reports less than 100 ms after
 * the last unless forced, and hands the sink a snapshot with the latest current path. The counts
 * it sends only grow, so a byte total lowered by set_file_bytes never shows as a step back.
 */
#include "tessaron/core/sync/progress.hpp"

#include <nlohmann/json.hpp>

namespace tessaron::core {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kThrottle = std::chrono::milliseconds(100);

std::string dump(const Json& json) {
  // A text that is not UTF-8 is replaced, never thrown on: events are best effort.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view sync_stage_label(SyncStage stage) {
  switch (stage) {
    case SyncStage::Planning:
      return "planning";
    case SyncStage::Downloading:
      return "downloading";
    case SyncStage::Done:
      return "done";
  }
  // Reached only for a value outside the listed enumerators, which is reported as "downloading".
  return "downloading";
}

std::string serialize_sync_event(const SyncEvent& event) {
  Json out = Json::object();
  if (std::holds_alternative<SyncStarted>(event)) {
    out["event"] = "started";
  } else if (const auto* p = std::get_if<ProgressSnapshot>(&event)) {
    out["event"] = "progress";
    Json data = Json::object();
    data["stage"] = sync_stage_label(p->stage);
    data["filesDone"] = p->files_done;
    data["filesTotal"] = p->files_total;
    data["bytesDone"] = p->bytes_done;
    data["bytesTotal"] = p->bytes_total;
    // A missing path is written as JSON null rather than left out, so the key is always present.
    data["currentPath"] = p->current_path ? Json(*p->current_path) : Json(nullptr);
    out["data"] = std::move(data);
  } else if (const auto* f = std::get_if<SyncFinished>(&event)) {
    out["event"] = "finished";
    out["data"] =
        Json{{"downloaded", f->downloaded}, {"skipped", f->skipped}, {"pruned", f->pruned}};
  } else if (const auto* e = std::get_if<SyncFailed>(&event)) {
    out["event"] = "failed";
    out["data"] = Json{{"message", e->message}};
  }
  return dump(out);
}

std::string serialize_failure(const Failure& failure) {
  Json out = Json::object();
  out["message"] = failure.message;
  out["retry"] = failure.retry;
  return dump(out);
}

SyncProgress::SyncProgress(ProgressSink sink, std::uint64_t files_total, std::uint64_t bytes_total,
                           std::uint64_t bytes_done)
    : sink_(std::move(sink)),
      files_total_(files_total),
      bytes_total_(bytes_total),
      bytes_done_(bytes_done),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

void SyncProgress::set_current_path(std::string path) {
  std::lock_guard lock(path_mutex_);
  current_path_ = std::move(path);
}

void SyncProgress::add_bytes(std::uint64_t n) {
  bytes_done_.fetch_add(n);
  emit(false);
}

// `counted` is the caller's running byte count for one file. A rise adds the difference and
// reports it: counted 300 and now 500 adds 200. A fall subtracts the drop through the CAS loop,
// clamped at zero, and does not emit.
void SyncProgress::set_file_bytes(std::uint64_t& counted, std::uint64_t now) {
  if (now > counted) {
    bytes_done_.fetch_add(now - counted);
    counted = now;
    emit(false);
    return;
  }
  const std::uint64_t drop = counted - now;
  std::uint64_t current = bytes_done_.load();
  while (!bytes_done_.compare_exchange_weak(current, current > drop ? current - drop : 0)) {
  }
  counted = now;
}

void SyncProgress::file_done() {
  files_done_.fetch_add(1);
  emit(false);
}

void SyncProgress::emit(bool forced) {
  // The sink runs under the emission lock, so that snapshots reach the page in the order of
  // their counts; it only hands a text to the channel and never calls back in here.
  std::lock_guard lock(emission_mutex_);
  const auto now = clock_();
  // The first call always passes because no emission is recorded yet; an unforced call within 100
  // ms of the last one sends nothing.
  if (!forced && last_emission_ && now - *last_emission_ < kThrottle) return;
  last_emission_ = now;
  // Keeping the larger of the sent and current counts stops a drop from set_file_bytes from making
  // the page's numbers move backwards.
  sent_files_ = std::max(sent_files_, files_done_.load());
  sent_bytes_ = std::max(sent_bytes_, bytes_done_.load());
  ProgressSnapshot snapshot;
  {
    std::lock_guard path_lock(path_mutex_);
    snapshot.current_path = current_path_;
  }
  snapshot.files_done = sent_files_;
  snapshot.files_total = files_total_;
  snapshot.bytes_done = sent_bytes_;
  snapshot.bytes_total = bytes_total_;
  snapshot.stage = SyncStage::Downloading;
  if (sink_) sink_(snapshot);
}

}  // namespace tessaron::core
