/*
 * Checks the files a build has installed against the records in installed.json, and can delete the
 * ones that no longer match along with their store objects. verify_installed gathers the entries
 * to check and hands them to check_all. check_all spreads them in batches over up to kMaxThreads
 * threads, each with its own Checker. A Checker compares file type, permission bits, size and,
 * when hashing_due says so, the content hash. discard_broken_files takes such a list, removes each
 * listed file beneath the build folder and the object with the recorded hash beneath the store
 * folder. The *_job coroutines run these blocking steps through run_blocking on the given
 * executor.
 */
#include "tessaron/core/repair/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/blocking_job.hpp"
#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/builds/object_path.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/core/store/manifest_path.hpp"
#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/platform/beneath.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using platform::Folder;

// Log target used for the warning about a rejected path in discard_broken_files.
constexpr std::string_view kLogTarget = "tessaron_core::repair";
// Size of each read() while hashing: 1 MiB, allocated once per Checker.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
// Files handed to a checking thread at a time: neighbours in path order share a folder.
constexpr std::size_t kBatch = 16;
// Upper bound on checking threads, whatever hardware_concurrency reports.
constexpr unsigned kMaxThreads = 16;

// Points into the InstalledMap owned by verify_installed, so an Item is only valid while that map
// lives.
struct Item {
  const std::string* path;
  const OwnedEntry* entry;
};

// One checking thread's state: its read buffer and the folder of the file it checked last.
class Checker {
 public:
  // The root folder is held by reference and must outlive the Checker.
  Checker(const Folder& root, VerifyMode mode) : root_(root), mode_(mode) {}

  // Returns true only if the file at `path` still looks as installed. The folder opened for the
  // previous path is reused when the directory part is the same, so "mods/a.jar" then "mods/b.jar"
  // opens "mods" only once.
  bool matches(const std::string& path, const OwnedEntry& entry) {
    const std::size_t slash = path.rfind('/');
    const Folder* folder = &root_;
    if (slash != std::string::npos) {
      const std::string_view dir(path.data(), slash);
      // Resetting before the open means a failed open leaves parent_ empty, so the next path
      // reopens its folder instead of trusting the stale parent_path_.
      if (!parent_ || dir != parent_path_) {
        parent_.reset();
        auto opened = root_.open_folder(dir);
        if (!opened) return false;  // missing, or a link on the way
        parent_.emplace(std::move(*opened));
        parent_path_.assign(dir);
      }
      folder = &*parent_;
    }
    // A path without a slash is looked up directly in the build root.
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    auto st = folder->stat(name);
    if (!st) return false;
    // A file that is not regular, or carries a write bit for owner, group or others, counts as
    // changed.
    if (!S_ISREG(st->st_mode) || (st->st_mode & 0222) != 0) return false;
    // Executable entries need the owner-execute bit; the bit is not required to be absent on other
    // entries.
    if (entry.executable && (st->st_mode & 0100) == 0) return false;
    // A recorded size of zero skips the size comparison, so the hash (if due) decides alone.
    if (entry.size != 0 && static_cast<std::uint64_t>(st->st_size) != entry.size) return false;
    // When no hash is due, the metadata checks above are the whole verdict.
    if (!hashing_due(mode_, path)) return true;
    return content_matches(*folder, name, *st, entry);
  }

 private:
  // Hashes the file's full contents with the entry's algorithm and compares the result with the
  // recorded object_hash; any open, stat or read failure counts as a mismatch.
  bool content_matches(const Folder& folder, std::string_view name, const struct stat& seen,
                       const OwnedEntry& entry) {
    auto fd = folder.open_file(name);
    if (!fd) return false;
    struct stat st {};
    // The file opened must be the one examined: a swap in between is a change too.
    if (::fstat(fd->get(), &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
      return false;
    }
    (void)::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Allocated on first use only, so a Quick run that hashes nothing never allocates the block.
    if (buffer_.empty()) buffer_.resize(kReadBlock);
    ObjectHasher hasher(entry.algo);
    for (;;) {
      const ssize_t n = ::read(fd->get(), buffer_.data(), buffer_.size());
      if (n == 0) break;
      if (n < 0) {
        // A read interrupted by a signal is retried; any other error fails the check.
        if (errno == EINTR) continue;
        return false;
      }
      hasher.update(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
    }
    return std::move(hasher).finish() == entry.object_hash;
  }

  const Folder& root_;
  VerifyMode mode_;
  // The folder opened for the last checked path; together with parent_path_ (its path relative to
  // root_) it forms the one-folder cache used by matches.
  std::optional<Folder> parent_;
  std::string parent_path_;
  // Reused read buffer, kept across files to avoid reallocating per file.
  std::string buffer_;
};

// Weighs each file to be hashed as 8 units and every file as 1. For example, 100 hashed files give
// 900 units; on 8 cores that yields min(8, 16, ceil(100/16)=7) = 7 threads. 20 unhashed files give
// 20 units, below 256, so 1 thread.
unsigned thread_count(const std::vector<Item>& items, VerifyMode mode) {
  // A handful of files is checked faster than threads start.
  std::size_t hashed = 0;
  for (const Item& item : items) hashed += hashing_due(mode, *item.path) ? 1 : 0;
  const std::size_t work = hashed * 8 + items.size();
  if (work < 256) return 1;
  // hardware_concurrency may report 0, hence the floor of 1.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(
      std::min<std::size_t>({cores, kMaxThreads, (items.size() + kBatch - 1) / kBatch}));
}

// Checks every item, marking broken[i]; batches are taken in order by each thread in turn.
void check_all(const Folder& root, VerifyMode mode, const std::vector<Item>& items,
               std::vector<char>& broken) {
  // Shared cursor: each fetch_add hands the calling thread its own range of kBatch indices, so no
  // index is checked twice.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Checker checker(root, mode);
    for (;;) {
      const std::size_t begin = next.fetch_add(kBatch);
      if (begin >= items.size()) return;
      const std::size_t end = std::min(items.size(), begin + kBatch);
      for (std::size_t i = begin; i < end; ++i) {
        // Each index is written by exactly one thread; char elements are separate objects, unlike
        // packed vector<bool>, so neighbouring writes do not conflict.
        broken[i] = checker.matches(*items[i].path, *items[i].entry) ? 0 : 1;
      }
    }
  };
  std::vector<std::thread> helpers;
  const unsigned wanted = thread_count(items, mode);
  // Starts from 1 because the calling thread runs work() itself below.
  for (unsigned i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the same result, later
    }
  }
  // The joins must finish before returning: the lambda holds references to locals and to `broken`,
  // and callers read every slot afterwards.
  work();
  for (auto& helper : helpers) helper.join();
}

// The digest bytes of lower- or upper-case hex with an even number of digits; none otherwise.
std::optional<std::vector<std::uint8_t>> digest_of_hex(std::string_view hex) {
  // An odd digit count cannot form whole bytes. Example: "ab12" gives {0xab, 0x12}, while "abc"
  // gives none.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

void remove_beneath(const std::optional<Folder>& root, std::string_view relative,
                    std::uint64_t* count) {
  // An absent root (for example a store folder that failed to open) makes this a no-op.
  if (!root) return;
  auto parent = platform::open_parent(*root, relative);
  if (!parent) return;
  // The count goes up only when remove_file reports success; a null count is for removals that are
  // not counted.
  if (parent->folder.remove_file(parent->name) && count != nullptr) ++*count;
}

// Drops the error of Folder::open, so callers only learn whether the folder opened.
std::optional<Folder> open_root(const fs::path& path) {
  auto folder = Folder::open(path);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

CoreError job_failed() {
  return CoreError::io("the file check did not complete");
}

// Runs verify_installed on the pool; if run_blocking yields no result, the caller gets the generic
// job_failed error instead.
boost::asio::awaitable<Result<BrokenList>> verify_job(boost::asio::any_io_executor pool,
                                                      fs::path build, fs::path state,
                                                      VerifyMode mode) {
  std::function<Result<BrokenList>()> job = [build = std::move(build), state = std::move(state),
                                             mode] { return verify_installed(build, state, mode); };
  auto result = co_await run_blocking<Result<BrokenList>>(std::move(pool), std::move(job));
  if (!result) co_return fail(job_failed());
  co_return std::move(*result);
}

}  // namespace

// Full mode hashes everything. Quick mode hashes only .jar, .dll, .so and .dylib files,
// case-insensitively.
bool hashing_due(VerifyMode mode, std::string_view path) {
  if (mode == VerifyMode::Full) return true;
  // Only the last 6 characters are lowered, enough for the longest suffix ".dylib". Example:
  // "lib/Foo.DLL" becomes "oo.dll", which matches ".dll".
  const std::string_view tail = path.substr(path.size() - std::min<std::size_t>(path.size(), 6));
  const std::string lowered = ascii_lower(tail);
  const std::string_view t(lowered);
  return t.ends_with(".jar") || t.ends_with(".dll") || t.ends_with(".so") || t.ends_with(".dylib");
}

// Returns the installed paths that fail Checker::matches. The only error case is a build folder
// that cannot be opened while there is something to check.
Result<BrokenList> verify_installed(const fs::path& build, const fs::path& state, VerifyMode mode) {
  const InstalledMap installed = load_installed(state / "installed.json");
  std::vector<Item> items;
  items.reserve(installed.size());
  for (const auto& [path, entry] : installed) {
    // User-class and released entries are not checked, so they never appear as broken.
    if (entry.file_class == kFileClassUser || entry.released) continue;
    items.push_back({&path, &entry});
  }
  // Every slot starts as broken and check_all overwrites each one with its verdict.
  std::vector<char> broken(items.size(), 1);
  if (!items.empty()) {
    // A folder that cannot be looked into says nothing about its files: calling them all
    // broken would have the discard empty the store of every object the build uses.
    auto root = Folder::open(build);
    if (!root) {
      return fail(CoreError::io("open " + build.string() + ": " +
                                detail::os_error_text(root.error().value())));
    }
    check_all(*root, mode, items, broken);
  }
  BrokenList out;
  // The result follows the iteration order of the installed map.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (broken[i] != 0) out.push_back(*items[i].path);
  }
  return out;
}

// Removes each listed path beneath the build folder and, when the path has a well-formed record,
// its object beneath the store folder. Returns how many build files were actually removed.
std::uint64_t discard_broken_files(const fs::path& build, const fs::path& state,
                                   const fs::path& store, const BrokenList& broken) {
  // The map is loaded again here because the list may have been produced by another call.
  const InstalledMap installed = load_installed(state / "installed.json");
  const std::optional<Folder> build_root = open_root(build);
  if (!build_root) return 0;  // nothing of the build can be removed, so nothing of the store
  // A store that cannot be opened only disables the object removals; build files are still
  // removed.
  const std::optional<Folder> store_root = open_root(store);
  std::uint64_t removed = 0;
  for (const std::string& path : broken) {
    // The list may come from anywhere; a path that could leave the build folder is never used.
    if (auto ok = validate_manifest_path(path); !ok) {
      log::warn(kLogTarget, "broken path skipped", log::display("error", ok.error().display()));
      continue;
    }
    remove_beneath(build_root, path, &removed);
    const auto it = installed.find(path);
    // A path with no installed record has no known object, so only the build file goes.
    if (it == installed.end()) continue;
    const auto digest = digest_of_hex(it->second.object_hash);
    // A recorded hash that is not hex, or whose length does not fit the algorithm, leaves the
    // store untouched for that path.
    if (!digest || !check_digest_length(it->second.algo, *digest)) continue;
    if (auto rel = object_rel_path(it->second.algo, *digest); rel) {
      remove_beneath(store_root, *rel, nullptr);
    }
  }
  // Removed store objects are not included in this count.
  return removed;
}

// Same as verify_job with VerifyMode::Quick.
boost::asio::awaitable<Result<BrokenList>> verify_quick_job(boost::asio::any_io_executor pool,
                                                            fs::path build, fs::path state) {
  return verify_job(std::move(pool), std::move(build), std::move(state), VerifyMode::Quick);
}

boost::asio::awaitable<Result<BrokenList>> verify_full_job(boost::asio::any_io_executor pool,
                                                           fs::path build, fs::path state) {
  return verify_job(std::move(pool), std::move(build), std::move(state), VerifyMode::Full);
}

// Verifies and then discards in a single blocking job. A verification error is returned as-is and
// nothing is removed.
boost::asio::awaitable<Result<std::uint64_t>> verify_and_discard_job(
    boost::asio::any_io_executor pool, fs::path build, fs::path state, fs::path store,
    VerifyMode mode) {
  std::function<Result<std::uint64_t>()> job = [build = std::move(build), state = std::move(state),
                                                store = std::move(store),
                                                mode]() -> Result<std::uint64_t> {
    auto broken = verify_installed(build, state, mode);
    if (!broken) return fail(std::move(broken.error()));
    return discard_broken_files(build, state, store, *broken);
  };
  auto result = co_await run_blocking<Result<std::uint64_t>>(std::move(pool), std::move(job));
  if (!result) co_return fail(job_failed());
  co_return std::move(*result);
}

}  // namespace tessaron::core
