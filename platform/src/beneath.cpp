/*
 * Implements the checked folder operations with Linux *at system calls on a held folder
 * descriptor. Every name or path is first vetted by plain_name or relative_components. open_folder
 * then resolves the path with openat2 while the kernel allows it and falls back to walk, an
 * O_NOFOLLOW open per component. A process-wide atomic remembers whether openat2 is usable so the
 * probe is paid once. make_folders is the creating variant of walk, and copy_contents moves bytes
 * in the kernel, switching to read and write when the kernel refuses.
 */
#include "tessaron/platform/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

namespace tessaron::platform {
namespace {

// Only force_component_walk sets this. While it is true, resolve_openat2 answers none at once, so
// every open_folder walks.
std::atomic<bool> g_force_walk{false};

// 0: not tried yet, 1: the kernel has openat2, -1: it does not (or a filter refuses it).
std::atomic<int> g_openat2_state{0};

// A name handed to the per-folder operations: exactly one plain component.
bool plain_name(std::string_view name) {
  // An embedded NUL is refused because c_str() would cut the name there, and the kernel would see
  // "a" for "a\0b".
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Repeats the call only while it fails with EINTR. Any other result comes back with errno as the
// call left it, so callers read errno right after. It serves both int-returning calls and
// syscall's long.
template <class F>
auto retry_eintr(F&& call) {
  for (;;) {
    auto rc = call();
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

// O_DIRECTORY makes a non-folder fail with ENOTDIR, O_NOFOLLOW refuses a link at the named
// component, and O_CLOEXEC keeps the descriptor from children.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens each component relative to the previous descriptor, starting at root, which is never
// closed. Callers pass at least one component, so the answer is a valid descriptor.
FsResult<UniqueFd> walk(int root, const std::vector<std::string>& components) {
  UniqueFd current;
  int at = root;
  for (const auto& component : components) {
    UniqueFd next(retry_eintr([&] { return ::openat(at, component.c_str(), kFolderFlags); }));
    if (!next.valid()) {
      // errno is saved before fstatat can overwrite it.
      int error = errno;
      // O_DIRECTORY is checked before O_NOFOLLOW: name a link as openat2 does.
      struct stat st {};
      if (error == ENOTDIR && ::fstatat(at, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        error = ELOOP;
      }
      // Other errors pass through unchanged, such as ENOENT for a missing component.
      return errno_error(error);
    }
    // The move closes the previous intermediate descriptor, so at most two are open at a time.
    current = std::move(next);
    at = current.get();
  }
  return current;
}

// Resolves with openat2 when the kernel has it; none when it does not, so that the caller walks.
std::optional<FsResult<UniqueFd>> resolve_openat2(int root, const std::string& relative) {
  // After a -1 verdict, no later call tries openat2 again in this process.
  if (g_force_walk.load() || g_openat2_state.load() < 0) return std::nullopt;
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // RESOLVE_NO_SYMLINKS refuses a link at every component, the last included, with ELOOP, so no
  // O_NOFOLLOW is needed above. That matches the walk's ELOOP.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd =
      retry_eintr([&] { return ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how); });
  if (fd >= 0) {
    // Once openat2 has worked, a later ENOSYS or EPERM is no longer read as absence.
    g_openat2_state.store(1);
    return FsResult<UniqueFd>(UniqueFd(static_cast<int>(fd)));
  }
  const int error = errno;
  // ENOSYS: an older kernel; EPERM where a seccomp filter refuses unknown calls (openat2 itself
  // never answers EPERM for a lookup without O_CREAT).
  if ((error == ENOSYS || error == EPERM) && g_openat2_state.load() == 0) {
    // Only while the state is still untried does this fall back. After a success, these errors are
    // returned below as final.
    g_openat2_state.store(-1);
    return std::nullopt;
  }
  // Any other error, ELOOP or ENOENT for instance, is final; no walk is tried.
  return FsResult<UniqueFd>(errno_error(error));
}

}  // namespace

std::unexpected<std::error_code> errno_error(int error_number) {
  // system_category lets callers compare the code with std::errc values.
  return std::unexpected(std::error_code(error_number, std::system_category()));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Self-move would otherwise close the descriptor before taking it.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::reset() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  // Cleared even when close fails, so neither a second reset nor the destructor closes the same
  // number again.
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

// For example, "a/b" gives [a, b]. Both "a//b" and "a/" hold an empty part and give EINVAL. A
// success is never an empty vector.
FsResult<std::vector<std::string>> relative_components(std::string_view relative) {
  std::vector<std::string> out;
  if (relative.empty() || relative.front() == '/') return errno_error(EINVAL);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view part = relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!plain_name(part)) return errno_error(EINVAL);
    out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

FsResult<Folder> Folder::open(const std::filesystem::path& path) {
  UniqueFd fd(
      retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.valid()) return errno_error(errno);
  return Folder(std::move(fd));
}

FsResult<Folder> Folder::open_folder(std::string_view relative) const {
  // Checked even on the openat2 path, so ".", ".." and empty components never reach the kernel;
  // the parsed list feeds only the walk.
  auto components = relative_components(relative);
  if (!components) return std::unexpected(components.error());
  // None means walk; a present result, success or error, is the answer.
  if (auto fast = resolve_openat2(fd(), std::string(relative))) {
    if (!*fast) return std::unexpected(fast->error());
    return Folder(std::move(**fast));
  }
  auto walked = walk(fd(), *components);
  if (!walked) return std::unexpected(walked.error());
  return Folder(std::move(*walked));
}

FsResult<Folder> Folder::open_child(std::string_view name) const {
  if (!plain_name(name)) return errno_error(EINVAL);
  // A single component needs no openat2: one O_NOFOLLOW open settles it.
  auto child = walk(fd(), {std::string(name)});
  if (!child) return std::unexpected(child.error());
  return Folder(std::move(*child));
}

FsResult<struct stat> Folder::stat(std::string_view name) const {
  if (!plain_name(name)) return errno_error(EINVAL);
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW, a link reports its own S_IFLNK metadata.
  if (::fstatat(fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno_error(errno);
  }
  return st;
}

FsResult<struct stat> Folder::stat_self() const {
  struct stat st {};
  // This describes the folder as opened, even if its path has since been renamed or replaced.
  if (::fstat(fd(), &st) != 0) return errno_error(errno);
  return st;
}

FsResult<UniqueFd> Folder::create_file(std::string_view name, mode_t mode) const {
  if (!plain_name(name)) return errno_error(EINVAL);
  const std::string n(name);
  UniqueFd file(retry_eintr([&] {
    // mode is still reduced by the process umask.
    return ::openat(fd(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  }));
  if (!file.valid()) return errno_error(errno);
  return file;
}

FsResult<UniqueFd> Folder::open_file(std::string_view name) const {
  if (!plain_name(name)) return errno_error(EINVAL);
  const std::string n(name);
  // O_NONBLOCK: a FIFO at the name must not hang the open (reads of files are not affected).
  UniqueFd file(retry_eintr(
      [&] { return ::openat(fd(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
  if (!file.valid()) return errno_error(errno);
  return file;
}

FsResult<void> Folder::link_from(const Folder& source_folder, std::string_view source_name,
                                 std::string_view name) const {
  if (!plain_name(source_name) || !plain_name(name)) return errno_error(EINVAL);
  // Flags 0 leave a link at source_name unfollowed. Folders on different file systems fail with
  // EXDEV.
  if (::linkat(source_folder.fd(), std::string(source_name).c_str(), fd(),
               std::string(name).c_str(), 0) != 0) {
    return errno_error(errno);
  }
  return {};
}

FsResult<void> Folder::rename(std::string_view from, std::string_view to) const {
  if (!plain_name(from) || !plain_name(to)) return errno_error(EINVAL);
  // renameat replaces an existing `to` in one step.
  if (::renameat(fd(), std::string(from).c_str(), fd(), std::string(to).c_str()) != 0) {
    return errno_error(errno);
  }
  return {};
}

FsResult<void> Folder::remove_file(std::string_view name) const {
  if (!plain_name(name)) return errno_error(EINVAL);
  if (::unlinkat(fd(), std::string(name).c_str(), 0) != 0) return errno_error(errno);
  return {};
}

FsResult<void> Folder::set_mode(std::string_view name, mode_t mode) const {
  if (!plain_name(name)) return errno_error(EINVAL);
  // With AT_SYMLINK_NOFOLLOW the C library changes a regular file through an O_PATH descriptor
  // and refuses a link (EOPNOTSUPP), so a link is never followed.
  if (::fchmodat(fd(), std::string(name).c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno_error(errno);
  }
  return {};
}

FsResult<std::vector<std::string>> Folder::list() const {
  // Built from entries, so it has the same errors and readdir's unsorted order.
  auto listed = entries();
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::string> names;
  names.reserve(listed->size());
  for (auto& entry : *listed) names.push_back(std::move(entry.name));
  return names;
}

FsResult<std::vector<Folder::Entry>> Folder::entries() const {
  // A fresh descriptor is opened because fdopendir takes ownership and readdir moves the offset.
  // Passing fd() would let closedir close this folder's own descriptor.
  UniqueFd copy(retry_eintr([&] { return ::openat(fd(), ".", kFolderFlags); }));
  if (!copy.valid()) return errno_error(errno);
  DIR* dir = ::fdopendir(copy.get());
  if (dir == nullptr) return errno_error(errno);
  // Released only once fdopendir succeeded; from here closedir closes it, and on failure UniqueFd
  // did.
  copy.release();
  std::vector<Entry> found;
  // readdir answers null both at the end and on error, so only a changed errno tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") found.push_back(Entry{std::string(name), entry->d_ino});
  }
  const int error = errno;
  ::closedir(dir);
  // Names gathered before an error are dropped.
  if (error != 0) return errno_error(error);
  return found;
}

FsResult<Folder> Folder::duplicate() const {
  // The duplicate shares the open folder, so it refers to the same folder even if its path
  // changed. Close-on-exec is set in the same call.
  UniqueFd copy(retry_eintr([&] { return ::fcntl(fd(), F_DUPFD_CLOEXEC, 0); }));
  if (!copy.valid()) return errno_error(errno);
  return Folder(std::move(copy));
}

FsResult<ParentAndName> open_parent(const Folder& root, std::string_view relative) {
  auto components = relative_components(relative);
  if (!components) return std::unexpected(components.error());
  std::string name = std::move(components->back());
  // For "a/b/c", name "c" gives cut 4 and parent "a/b" (cut - 1 drops the slash). For "c" alone,
  // cut is 0 and root is duplicated, so the caller owns its own descriptor.
  const std::size_t cut = relative.size() - name.size();
  auto folder = cut == 0 ? root.duplicate() : root.open_folder(relative.substr(0, cut - 1));
  if (!folder) return std::unexpected(folder.error());
  return ParentAndName{std::move(*folder), std::move(name)};
}

std::expected<Folder, WalkFault> make_folders(const Folder& root,
                                              const std::vector<std::string>& components,
                                              mode_t mode) {
  // Working on a duplicate leaves root's descriptor untouched. A failed duplicate is reported as
  // OpenFailed at component 0.
  UniqueFd current(retry_eintr([&] { return ::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0); }));
  if (!current.valid()) {
    return std::unexpected(
        WalkFault{WalkFault::Kind::OpenFailed, 0, std::error_code(errno, std::system_category())});
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    const char* name = components[i].c_str();
    auto fault = [&](WalkFault::Kind kind, int error) {
      return std::unexpected(WalkFault{kind, i, std::error_code(error, std::system_category())});
    };
    // Opened without following a link, so a link swapped in after a check is refused too.
    auto open_next = [&] {
      return UniqueFd(retry_eintr([&] { return ::openat(current.get(), name, kFolderFlags); }));
    };
    UniqueFd next = open_next();
    if (!next.valid() && errno == ENOENT) {
      // EEXIST is accepted because the folder may appear between the open and mkdirat. The mode is
      // reduced by umask.
      if (::mkdirat(current.get(), name, mode) != 0 && errno != EEXIST) {
        return fault(WalkFault::Kind::CreateFailed, errno);
      }
      // Reopened with the same checks rather than trusted, since the name may have been replaced
      // after mkdirat.
      next = open_next();
    }
    if (!next.valid()) {
      const int error = errno;
      struct stat st {};
      // Both ELOOP and ENOTDIR are rechecked to tell a link from another kind of file. If fstatat
      // fails, NotAFolder is chosen; the fault keeps the open's errno.
      if (error == ELOOP || error == ENOTDIR) {
        const bool link =
            ::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        return fault(link ? WalkFault::Kind::Link : WalkFault::Kind::NotAFolder, error);
      }
      return fault(WalkFault::Kind::OpenFailed, error);
    }
    current = std::move(next);
  }
  // With no components, this is the duplicate of root.
  return Folder(std::move(current));
}

FsResult<std::uint64_t> copy_contents(int from, int to) {
  std::uint64_t total = 0;
  bool in_kernel = true;
  for (;;) {
    if (in_kernel) {
      // Null offsets use and advance both file offsets, so a later fallback resumes where the
      // kernel stopped. Each call copies at most 1 GiB.
      const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
      if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        continue;
      }
      // 0 means the input is exhausted.
      if (n == 0) return total;
      if (errno == EINTR) continue;
      // Another file system pair, a kernel without the call, or a file system that refuses it:
      // go on in user space from where the kernel stopped.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EPERM || errno == ETXTBSY) {
        // Bytes already copied stay in total.
        in_kernel = false;
        continue;
      }
      // Other failures, such as ENOSPC or EBADF, end the copy; the bytes already written stay in
      // place.
      return errno_error(errno);
    }
    char buffer[1 << 16];
    const ssize_t n = retry_eintr([&] { return ::read(from, buffer, sizeof buffer); });
    if (n < 0) return errno_error(errno);
    if (n == 0) return total;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      // write may take fewer bytes than asked, so the loop continues from done until the whole
      // chunk is out.
      const ssize_t w = retry_eintr(
          [&] { return ::write(to, buffer + done, static_cast<std::size_t>(n) - done); });
      if (w < 0) return errno_error(errno);
      done += static_cast<std::size_t>(w);
    }
    total += static_cast<std::uint64_t>(n);
  }
}

void force_component_walk(bool on) {
  // This affects only later lookups and leaves the remembered openat2 verdict as it is.
  g_force_walk.store(on);
}

}  // namespace tessaron::platform
