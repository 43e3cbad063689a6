// One build sync after its slot is claimed: the manifest fetched and checked, the wanted files
// worked out from the player's feature choice, each classified against the build folder and
// the record, the missing objects downloaded into the store, the files placed, the dropped ones
// pruned, the record rewritten and the "unfinished" marker cleared. Events go to the page as
// they happen; a failure becomes the page's {message, retry}.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/service/proto/manifest.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/core/sync/progress.hpp"

namespace tessaron::core {

struct SyncEnvironment {
  CoreState& core;
  // Receives every event; failures to deliver are the sender's own business.
  std::function<void(const SyncEvent&)> send;
  boost::asio::any_io_executor blocking;
  HttpStreamSettings stream = {};
  // The pause between download attempts (tests shorten it); none: the usual back-off.
  std::function<std::chrono::nanoseconds(std::uint32_t)> pause = {};
};

inline constexpr std::string_view kSyncRetryText =
    "Загрузка прервалась: сервер не отвечает или пропала связь. Нажмите «Повторить», скачанное "
    "не потеряется";

// Runs the sync of `build` under `token`; none on success.
[[nodiscard]] boost::asio::awaitable<std::optional<Failure>> run_sync(SyncEnvironment env,
                                                                      std::string build,
                                                                      CancellationToken token);

// Whether the sync installs `file`: every file when no option names files; a file no option
// names; a file some option names only while an active option names it.
[[nodiscard]] bool wanted_file(const std::unordered_set<std::string>& optional_files,
                               const std::unordered_set<std::string>& active_files,
                               const proto::ManifestFile& file);

}  // namespace tessaron::core
