/*
 * Reads at most the last `max` bytes of a file as UTF-8 text, with ill-formed bytes replaced. It
 * takes the size from fstat, reads the tail with positioned reads, and when the file was longer
 * than max drops the partial first line. Open, stat and read failures return the errno-based error
 * code.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core::log {

namespace {

// Closes the descriptor on every return path; a negative fd, from a failed open, is left alone.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::expected<std::string, std::error_code> read_log_tail(const std::filesystem::path& file,
                                                          std::uint64_t max) {
  const Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return std::unexpected(last_error());

  // Only the kept end is read: a log that grew large during a long run is never read whole.
  const auto length = static_cast<std::uint64_t>(st.st_size);
  // Example: length 10000 and max 4096 give offset 5904 and want 4096; a 3000-byte file is read
  // whole from offset 0.
  const bool cut = length > max;
  const std::uint64_t offset = cut ? length - max : 0;
  const std::uint64_t want = cut ? max : length;

  std::string bytes;
  bytes.resize(static_cast<std::size_t>(want));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(in.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);

  std::string text = utf8::decode_lossy(bytes);
  // The cut start is usually mid-line, and may be mid-character (decoded as U+FFFD). Everything
  // through the first newline goes; a kept part with no newline stays whole.
  if (cut) {
    const auto lf = text.find('\n');
    if (lf != std::string::npos) text.erase(0, lf + 1);
  }
  return text;
}

}  // namespace tessaron::core::log
