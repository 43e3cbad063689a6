/*
 * POSIX file helpers: read and write loops that retry on EINTR, whole-file reads, and a durable
 * replace. The replace writes a fresh temporary file and fsyncs it, renames it over the target,
 * then fsyncs the folder so the new entry reaches disk. Failures come back either as errno values
 * or as strerror text followed by the number.
 */
#include "tessaron/core/base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaron::core::detail {

// errno 2 gives its strerror text followed by " (os error 2)".
std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

// fd_ becomes -1 even when close fails, so a second reset does nothing and returns 0.
int FileDescriptor::reset() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

// Returns false both on an error and on end of file before size bytes, so a short file counts as a
// failure.
bool read_exact(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A short write is followed by another for the rest; returns 0 once every byte is written.
int write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Both opening and reading failures become text in the os_error_text form.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  auto content = read_all(fd.get());
  if (!content) return std::unexpected(os_error_text(content.error()));
  return std::move(*content);
}

std::expected<std::string, int> read_all(int fd) {
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read of zero bytes is end of file, and everything gathered so far is returned.
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

namespace {

// Writes `data` into a new file `temp` of `folder` (a leftover removed first, then created
// exclusively, so nothing else can have it open and a link there is never followed) and flushes
// it. Answers 0 or the errno value; the file is removed again when writing it failed.
int write_new_file_at(int folder, const char* temp, std::string_view data, unsigned mode) {
  ::unlinkat(folder, temp, 0);
  // O_EXCL together with the earlier unlink means this call always creates the inode it writes.
  FileDescriptor fd(::openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
  if (!fd.valid()) return errno;
  int err = write_all(fd.get(), data);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  // A close error counts only when writing and syncing succeeded, so the first failure is the one
  // reported.
  if (const int close_err = fd.reset(); err == 0) err = close_err;
  if (err != 0) ::unlinkat(folder, temp, 0);
  return err;
}

}  // namespace

int replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                         std::string_view data, unsigned mode) {
  if (const int err = write_new_file_at(AT_FDCWD, temp.c_str(), data, mode); err != 0) return err;
  // Within one filesystem, rename swaps the target atomically, so readers see the old or the new
  // content and never a partial file; temp must share the target's filesystem.
  if (::rename(temp.c_str(), target.c_str()) != 0) return errno;

  // Syncing the folder makes the rename itself durable.
  flush_folder_of(target);
  return 0;
}

// Same steps as replace_file_durably, but both names are resolved relative to an open folder
// descriptor, and that descriptor is fsynced after the rename.
int replace_file_durably_at(int folder, const std::string& name, const std::string& temp,
                            std::string_view data, unsigned mode) {
  if (const int err = write_new_file_at(folder, temp.c_str(), data, mode); err != 0) return err;
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return errno;
  ::fsync(folder);
  return 0;
}

void flush_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent, which means the current folder.
  const FileDescriptor dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
}

}  // namespace tessaron::core::detail
