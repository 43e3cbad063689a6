// One object of the store fetched from the service: into a partial file "{hex}.part" beside the
// object path, held under an exclusive lock between launcher processes, resumed with a byte
// range after any interruption, hashed while it streams and moved into the store when its
// digest matches. At most six attempts with growing pauses; a server that twice sends bytes
// that do not match the digest holds a damaged file.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/service/transport.hpp"
#include "tessaron/core/sync/progress.hpp"
#include "tessaron/platform/beneath.hpp"

namespace tessaron::core {

inline constexpr std::uint32_t kMaxDownloadAttempts = 6;

struct ObjectDownload {
  std::string hex;                 // expected digest, lower-case hexadecimal
  std::vector<std::uint8_t> hash;  // the digest bytes
  std::string path;  // manifest path of the first file that uses the object (for texts)
  std::uint64_t size = 0;
  std::int32_t algo = 0;
  bool executable = false;
};

// What every download of one sync shares.
struct DownloadContext {
  HttpTransport transport;
  std::string base_url;
  std::filesystem::path store_root;
  SyncProgress* progress = nullptr;
  // The download stage's token; the request and the pause between attempts watch it.
  CancellationToken token;
  // Where file work runs (the runtime's blocking pool); none: on the calling thread.
  boost::asio::any_io_executor blocking;
  HttpStreamSettings stream;
  // The pause after a failed attempt; backoff_delay(attempt, 1 s, 15 s) unless a test sets it.
  std::function<std::chrono::nanoseconds(std::uint32_t attempt)> pause;
};

// Fetches one object into the store; the error that ended the download otherwise.
[[nodiscard]] boost::asio::awaitable<Result<void>> download_object(const DownloadContext& context,
                                                                   const ObjectDownload& download);

[[nodiscard]] std::filesystem::path part_path(const std::filesystem::path& object_path);
// The file's length; 0 when it is absent or cannot be examined.
[[nodiscard]] std::uint64_t part_length(const std::filesystem::path& path);

// Opens (creating, never truncating) and locks the partial file for this process alone; none
// when another process holds the lock.
[[nodiscard]] std::expected<std::optional<platform::UniqueFd>, std::error_code> lock_part_file(
    const std::filesystem::path& part);

// Whether a 206 answer resumes at `start`: a Content-Range of visible ASCII (and tabs) that
// begins with "bytes {start}-".
[[nodiscard]] bool content_range_matches(const std::optional<std::string>& content_range,
                                         std::uint64_t start);

// 401, 408, 425, 429 and 500 to 599.
[[nodiscard]] bool is_retryable_status(long status);

}  // namespace tessaron::core
