/*
 * Downloads one content-addressed object into the local store, resuming from a partial file and
 * checking the hash before the object is put in place. download_object runs numbered attempts with
 * pauses between them, building a new Attempt for each one. An Attempt takes an exclusive flock on
 * the object's ".part" file and uses the part's length to choose among verifying it, resuming with
 * a Range request or starting over. It then streams the body through the hasher into the file and,
 * on a match, syncs and persists it. Blocking file calls go to the context's blocking executor
 * through run_blocking and resume on the coroutine's executor. The running byte count `reported`
 * is owned by download_object and passed to every attempt.
 */
#include "tessaron/core/sync/download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <mutex>

#include "tessaron/core/base/backoff.hpp"
#include "tessaron/core/base/cancellable_wait.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/builds/object_path.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/core/store/placement.hpp"

// g++ 12 inlines Asio's frame allocator into the download coroutine and then takes the frame's
// own operator delete for a mismatch (a false positive of -Wmismatched-new-delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "tessaron_core::sync";
constexpr std::size_t kReadBlock = 65'536;

struct Outcome {
  // Retry is paused and repeated. Corrupt means a full body failed the hash, and a second one ends
  // the download. Fatal stops at once. Done means the object is in the store.
  enum class Kind : std::uint8_t { Retry, Corrupt, Fatal, Done };
  Kind kind;
  std::optional<CoreError> error;

  static Outcome retry(CoreError e) { return {Kind::Retry, std::move(e)}; }
  static Outcome corrupt(CoreError e) { return {Kind::Corrupt, std::move(e)}; }
  static Outcome fatal(CoreError e) { return {Kind::Fatal, std::move(e)}; }
  static Outcome done() { return {Kind::Done, std::nullopt}; }
};

// Runs `fn` on `pool` (when there is one) and resumes the caller on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::any_io_executor pool, F fn) {
  using R = std::invoke_result_t<F&>;
  // Without a pool the work runs inline on the calling thread.
  if (!pool) co_return fn();
  auto initiation = [pool](auto handler, F work) {
    // The handler's associated executor is the awaiting coroutine's executor, so the result is
    // handed back there and not on a pool thread.
    auto home = asio::get_associated_executor(handler);
    asio::post(pool, [handler = std::move(handler), work = std::move(work), home]() mutable {
      R result = work();
      asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  // async_initiate turns the pool round trip into an awaitable whose completion carries R.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      initiation, asio::use_awaitable, std::move(fn));
}

// Reads errno, so it must be called right after the failing system call, before anything else can
// change errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// The partial file of one attempt, locked while it is open.
class PartFile {
 public:
  PartFile(platform::UniqueFd fd, asio::any_io_executor pool)
      : fd_(std::move(fd)), pool_(std::move(pool)) {}

  asio::awaitable<std::expected<std::uint64_t, std::error_code>> length() {
    const int fd = fd_.get();
    auto work = [fd]() -> std::expected<std::uint64_t, std::error_code> {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
      return static_cast<std::uint64_t>(st.st_size);
    };
    co_return co_await run_blocking(pool_, work);
  }

  // Empties the file; the next write goes to its start.
  asio::awaitable<std::error_code> truncate() {
    const int fd = fd_.get();
    auto work = [fd]() -> std::error_code {
      if (::ftruncate(fd, 0) != 0) return last_error();
      if (::lseek(fd, 0, SEEK_SET) < 0) return last_error();
      return {};
    };
    co_return co_await run_blocking(pool_, work);
  }

  // Feeds the whole file to the hasher in 64 KiB blocks and leaves the position at its end.
  asio::awaitable<std::expected<std::uint64_t, std::error_code>> hash_existing(
      ObjectHasher& hasher) {
    const int fd = fd_.get();
    // The hasher is captured by reference. This holds only because the coroutine awaits the work
    // before hash_existing returns.
    auto work = [fd, &hasher]() -> std::expected<std::uint64_t, std::error_code> {
      if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(last_error());
      std::string block(kReadBlock, '\0');
      std::uint64_t total = 0;
      for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
          // EINTR is retried. Any other read error drops the partial total.
          if (errno == EINTR) continue;
          return std::unexpected(last_error());
        }
        if (n == 0) break;
        hasher.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        total += static_cast<std::uint64_t>(n);
      }
      return total;
    };
    co_return co_await run_blocking(pool_, work);
  }

  asio::awaitable<std::error_code> write(std::string_view bytes) {
    const int fd = fd_.get();
    // Captures a view, so the caller's buffer must outlive the awaited write. Partial writes loop:
    // a 65536-byte chunk written as 40000 and then 25536 bytes still completes.
    auto work = [fd, bytes]() -> std::error_code {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return last_error();
        }
        // A zero-byte write of non-empty data would spin forever, so it is reported as io_error.
        if (n == 0) return std::make_error_code(std::errc::io_error);
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      return {};
    };
    co_return co_await run_blocking(pool_, work);
  }

  // Writes go straight to the file, so there is nothing buffered to flush. The data reach the
  // disk before the rename into the store, so that a power loss never leaves a stored object
  // of the right length with the wrong bytes.
  asio::awaitable<std::error_code> sync() {
    const int fd = fd_.get();
    auto work = [fd]() -> std::error_code {
      if (::fdatasync(fd) != 0) return last_error();
      return {};
    };
    co_return co_await run_blocking(pool_, work);
  }

  // Closing releases the lock.
  void close() { fd_.reset(); }

 private:
  platform::UniqueFd fd_;
  asio::any_io_executor pool_;
};

// For example "base//" becomes "base", so appending "/objects/" gives one slash.
std::string strip_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// One try at one object under the part-file lock. It holds references to download_object's
// context, download, paths and byte count, so it must not outlive that loop iteration.
class Attempt {
 public:
  Attempt(const DownloadContext& context, const ObjectDownload& download, const fs::path& object,
          const fs::path& part, std::string rel, std::uint32_t mode, std::uint64_t& reported)
      : c_(context),
        d_(download),
        object_(object),
        part_(part),
        rel_(std::move(rel)),
        mode_(mode),
        reported_(reported) {}

  asio::awaitable<Outcome> run() {
    // Another launcher may have finished the object meanwhile.
    if (object_present(object_, d_.size)) {
      // An object that is already present gets its read-only mode and is reported at full size.
      set_read_only(object_, mode_);
      c_.progress->set_file_bytes(reported_, d_.size);
      co_return Outcome::done();
    }
    // Opening the part file and a non-blocking flock do not wait on the disk's data, so they run
    // here rather than as a closure on the blocking pool (g++ 12 mis-destroys such a closure's
    // captures in this coroutine's frame).
    auto locked = lock_part_file(part_);
    // Open or flock errors other than contention are fatal.
    if (!locked) co_return io_fatal(locked.error());
    // An empty optional means another process holds the lock, so this attempt backs off and tries
    // again.
    if (!*locked) {
      co_return Outcome::retry(
          CoreError::sync(d_.path + ": этот файл сейчас качает другой лаунчер"));
    }
    // PartFile takes the descriptor and with it the lock.
    file_.emplace(std::move(**locked), c_.blocking);
    Outcome outcome = co_await locked_attempt();
    // Closing releases the lock before the outcome is returned, so the next Attempt can lock the
    // part again.
    file_->close();
    co_return outcome;
  }

 private:
  asio::awaitable<Outcome> locked_attempt() {
    auto length = co_await file_->length();
    if (!length) co_return io_fatal(length.error());
    std::uint64_t n = *length;
    // Clamped so that an oversized part never reports more than the object's size.
    c_.progress->set_file_bytes(reported_, std::min(d_.size, n));

    // A part at least as long as the object is accepted only at exactly the right length with a
    // matching hash. Anything else is emptied and downloaded from zero.
    if (n >= d_.size) {
      ObjectHasher hasher(d_.algo);
      auto read = co_await file_->hash_existing(hasher);
      if (!read) co_return io_fatal(read.error());
      if (*read == d_.size && std::move(hasher).finish() == d_.hex) {
        co_return co_await finish_download();
      }
      if (auto e = co_await restart()) co_return io_fatal(e);
      n = 0;
    }

    HttpRequest request;
    request.method = "GET";
    request.url = strip_trailing_slashes(c_.base_url) + "/objects/" + rel_;
    request = c_.transport.authorize(std::move(request));
    // A Range header is sent only when bytes are kept: with 500 bytes on disk it asks for
    // "bytes=500-".
    if (n > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(n) + "-", false});
    auto opened = co_await c_.transport.client()->open(std::move(request), c_.token, c_.stream);
    // A failure to open is retried. transport_error turns cancellation into a cancelled error.
    if (!opened) co_return Outcome::retry(transport_error(opened.error()));
    HttpBodyStream& body = *opened;

    const long status = body.status();
    // 416 means the server cannot serve from offset n, so the part is emptied and the next attempt
    // starts from zero.
    if (status == 416) {
      if (auto e = co_await restart()) co_return io_fatal(e);
      co_return Outcome::retry(
          CoreError::sync(d_.path + ": сервер не отдал хвост файла, качаю заново"));
    }
    // Non-2xx statuses in is_retryable_status go to another attempt; all others are fatal.
    if (status < 200 || status > 299) {
      const std::string text = d_.path + ": сервер ответил " + status_text(status);
      if (is_retryable_status(status)) co_return Outcome::retry(CoreError::transport(text));
      co_return Outcome::fatal(CoreError::sync(text));
    }
    // With 500 bytes kept and a size of 2000, a 206 response with "bytes 500-1999/2000" resumes.
    const bool resume =
        n > 0 && status == 206 && content_range_matches(body.header("Content-Range"), n);
    // A 200 response after a Range request means the server sent the whole file. It is accepted
    // only if Content-Length equals the object's size, e.g. 2000.
    const bool fresh = status == 200 && (n == 0 || body.content_length() == d_.size);
    // For example, a 206 response when nothing was requested, a wrong Content-Range, or a 200 with
    // another length. The part is kept, and the next attempt asks again.
    if (!resume && !fresh) {
      co_return Outcome::retry(CoreError::sync(d_.path + ": сервер ответил не тем куском (" +
                                               status_text(status) + "), недокачанное сохранено"));
    }

    ObjectHasher hasher(d_.algo);
    // The hasher must see the kept bytes first so that the digest covers the whole object.
    // hash_existing leaves the position at the end, so new writes append.
    if (resume) {
      auto read = co_await file_->hash_existing(hasher);
      if (!read) co_return io_fatal(read.error());
    } else if (n > 0) {
      if (auto e = co_await restart()) co_return io_fatal(e);
    }

    std::optional<CoreError> body_error;
    for (;;) {
      auto chunk = co_await body.next();
      // Bytes already written stay in the part, so the next attempt can resume from there.
      if (!chunk) {
        body_error = chunk.error().stage == HttpError::Stage::Cancelled
                         ? CoreError::cancelled()
                         : transport_error(chunk.error());
        break;
      }
      // An empty chunk marks the end of the body.
      if (chunk->empty()) break;
      const std::uint64_t l = chunk->size();
      // With a size of 2000, 1990 counted and a 20-byte chunk, 2010 exceeds 2000. The part is
      // emptied and the attempt is Corrupt.
      if (reported_ + l > d_.size) {
        if (auto e = co_await restart()) co_return io_fatal(e);
        co_return Outcome::corrupt(
            CoreError::sync(d_.path + ": сервер прислал больше, чем весит файл"));
      }
      hasher.update(*chunk);
      if (auto e = co_await file_->write(*chunk)) co_return io_fatal(e);
      // The counter advances only after the write succeeds.
      reported_ += l;
      c_.progress->add_bytes(l);
    }

    if (body_error) co_return Outcome::retry(std::move(*body_error));
    // A short body keeps the part, so a body cut at 1500 of 2000 resumes at byte 1500 next time.
    if (reported_ < d_.size) {
      co_return Outcome::retry(CoreError::transport(d_.path + ": ответ оборвался на " +
                                                    std::to_string(reported_) + " из " +
                                                    std::to_string(d_.size) + " байт"));
    }
    // At full length, a digest mismatch empties the part and counts as Corrupt.
    if (std::move(hasher).finish() == d_.hex) co_return co_await finish_download();
    if (auto e = co_await restart()) co_return io_fatal(e);
    co_return Outcome::corrupt(CoreError::sync(d_.path + ": содержимое не совпало с хешем"));
  }

  // The data are synced before close, and close releases the lock before persist_object moves the
  // part into the store.
  asio::awaitable<Outcome> finish_download() {
    if (auto e = co_await file_->sync()) co_return io_fatal(e);
    file_->close();
    // Copies are taken so the closure run on the pool thread owns its paths instead of referring
    // to members.
    const fs::path part = part_;
    const fs::path object = object_;
    const std::uint32_t mode = mode_;
    auto persisting = [part, object, mode] { return persist_object(part, object, mode); };
    auto persisted = co_await run_blocking(c_.blocking, persisting);
    // A persist failure is retried. The synced part is then at full length, so the next attempt
    // rehashes it instead of downloading it.
    if (!persisted) co_return Outcome::retry(std::move(persisted.error()));
    co_return Outcome::done();
  }

  // Empties the part and puts this file's progress back at zero. If truncation fails, its error is
  // returned and progress is left as it was.
  asio::awaitable<std::error_code> restart() {
    if (auto e = co_await file_->truncate()) co_return e;
    c_.progress->set_file_bytes(reported_, 0);
    co_return std::error_code();
  }

  // Local I/O errors are fatal and are prefixed with the object's path.
  Outcome io_fatal(const std::error_code& e) const {
    return Outcome::fatal(CoreError::io(d_.path + ": " + core_error_from_io(e).text()));
  }

  CoreError transport_error(const HttpError& e) const {
    if (e.stage == HttpError::Stage::Cancelled) return CoreError::cancelled();
    return CoreError::transport(d_.path + ": " + e.text());
  }

  const DownloadContext& c_;
  const ObjectDownload& d_;
  const fs::path& object_;
  const fs::path& part_;
  std::string rel_;
  std::uint32_t mode_;
  // Owned by download_object and shared by all of its attempts.
  std::uint64_t& reported_;
  // Empty until run has taken the lock.
  std::optional<PartFile> file_;
};

void log_end(std::string_view message, const ObjectDownload& d, const CoreError& e) {
  log::error(kLogTarget, message, log::text("path", d.path), log::display("hex", d.hex),
             log::display("error", e.display()));
}

// 1.5 seconds gives "1.500000s", because std::to_string prints a double with six decimals.
std::string seconds_text(std::chrono::nanoseconds d) {
  return std::to_string(std::chrono::duration<double>(d).count()) + "s";
}

}  // namespace

// "ab/cdef" becomes "ab/cdef.part", while an existing extension is replaced: "x.bin" becomes
// "x.part".
fs::path part_path(const fs::path& object_path) {
  fs::path out = object_path;
  out.replace_extension("part");
  return out;
}

// Any error, including a missing file, counts as zero bytes.
std::uint64_t part_length(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::expected<std::optional<platform::UniqueFd>, std::error_code> lock_part_file(
    const fs::path& part) {
  // Creates the part if it is absent. O_NOFOLLOW fails when the last path component is a symlink,
  // and O_CLOEXEC keeps the descriptor out of child processes.
  platform::UniqueFd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return std::unexpected(last_error());
  // The flock belongs to the open file description, so closing the descriptor releases it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Contention is success with no descriptor, which keeps it apart from real errors.
    if (errno == EWOULDBLOCK) return std::optional<platform::UniqueFd>();
    return std::unexpected(last_error());
  }
  return std::optional<platform::UniqueFd>(std::move(fd));
}

bool content_range_matches(const std::optional<std::string>& content_range, std::uint64_t start) {
  if (!content_range) return false;
  // Only printable ASCII and tab are accepted.
  for (const char c : *content_range) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  // The dash after the number anchors the match: for start 1000, "bytes 1000-1999/2000" matches
  // but "bytes 10000-" does not.
  return content_range->starts_with("bytes " + std::to_string(start) + "-");
}

// Retryable statuses are every 5xx plus 401, 408, 425 and 429.
bool is_retryable_status(long status) {
  return (status >= 500 && status <= 599) || status == 401 || status == 408 || status == 425 ||
         status == 429;
}

asio::awaitable<Result<void>> download_object(const DownloadContext& context,
                                              const ObjectDownload& download) {
  if (auto checked = check_digest_length(download.algo, download.hash); !checked) {
    co_return fail(std::move(checked.error()));
  }
  auto rel = object_rel_path(download.algo, download.hash);
  if (!rel) co_return fail(std::move(rel.error()));
  const fs::path object = context.store_root / *rel;
  const fs::path part = part_path(object);
  const fs::path folder = object.parent_path();
  // Guards against an object path with no parent folder, since the folder is created next.
  if (folder.empty()) co_return fail(CoreError::sync("cas path has no parent"));
  auto creating = [folder] {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec;
  };
  // The folder is created on the blocking pool. A failure ends the download before any attempt.
  if (const std::error_code ec = co_await run_blocking(context.blocking, creating)) {
    co_return fail(core_error_from_io(ec));
  }
  context.progress->set_current_path(download.path);
  // The count starts from any existing part, clamped to the object's size.
  std::uint64_t reported = std::min(download.size, part_length(part));
  // Stored objects are read-only, and executable ones are also executable for everyone.
  const std::uint32_t mode = download.executable ? 0555 : 0444;

  // Counts Corrupt outcomes across all attempts.
  std::uint32_t corrupt = 0;
  for (std::uint32_t attempt = 1;; ++attempt) {
    // Each iteration builds a fresh Attempt, which relocks the part file.
    Attempt one(context, download, object, part, *rel, mode, reported);
    Outcome outcome = co_await one.run();
    switch (outcome.kind) {
      case Outcome::Kind::Done:
        context.progress->file_done();
        co_return Result<void>{};
      case Outcome::Kind::Fatal:
        log_end("файл не скачался, и повтор тут не поможет", download, *outcome.error);
        co_return fail(std::move(*outcome.error));
      case Outcome::Kind::Corrupt:
        // The second Corrupt ends the download. The first falls through to the retry path.
        if (++corrupt >= 2) {
          log_end(
              "файл дважды пришёл целиком и оба раза не сошёлся с хешем: на сервере он испорчен",
              download, *outcome.error);
          co_return fail(std::move(*outcome.error));
        }
        break;
      case Outcome::Kind::Retry:
        break;
    }
    // Both Retry and Corrupt outcomes carry an error.
    CoreError error = std::move(*outcome.error);
    // A cancelled request is the end of the download, not a failure to retry.
    if (error.kind() == CoreError::Kind::Cancelled || context.token.is_cancelled()) {
      co_return fail(CoreError::cancelled());
    }
    // Corrupt attempts also count towards kMaxDownloadAttempts.
    if (attempt >= kMaxDownloadAttempts) {
      log::error(kLogTarget, "файл так и не скачался за " + std::to_string(attempt) + " попыток",
                 log::num("attempts", attempt), log::text("path", download.path),
                 log::display("hex", download.hex), log::display("error", error.display()));
      co_return fail(std::move(error));
    }
    // When context.pause is set, it picks the delay. Otherwise backoff_delay gets the attempt
    // number with 1s and 15s.
    const auto pause = context.pause ? context.pause(attempt) : backoff_delay(attempt, 1s, 15s);
    log::warn(kLogTarget, "файл не скачался, пробую ещё раз", log::text("path", download.path),
              log::display("hex", download.hex), log::num("attempt", attempt),
              log::display("pause", seconds_text(pause)), log::display("error", error.display()));
    // A failed wait ends the download with the wait's error.
    auto waited = co_await cancellable_wait(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(pause), context.token);
    if (!waited) co_return fail(std::move(waited.error()));
  }
}

}  // namespace tessaron::core
