// Applies a brand to a built launcher without rebuilding it: appends the configuration text
// as the block at the end of the executable, replacing the block that is already there.
//
//   tessaron-apply-config <executable> <config.json> [out]
//
// Without `out` the executable is replaced in place (through a temporary file and a rename);
// the file mode of the executable is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/config/config_block.hpp"
#include "tessaron/core/config/embedded_config.hpp"

namespace {

namespace core = tessaron::core;

int fail(const std::string& message) {
  std::cerr << "tessaron-apply-config: " << message << "\n";
  return 1;
}

// Writes `bytes` to `path` through a flushed temporary file beside it, with `mode`.
bool replace_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode,
                  std::string& error) {
  const std::filesystem::path temp = path.string() + ".apply-config.tmp";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = temp.string() + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    error = path.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: tessaron-apply-config <executable> <config.json> [out]\n";
    return 2;
  }
  const std::filesystem::path executable = argv[1];
  const std::filesystem::path config_path = argv[2];
  const std::filesystem::path out = argc == 4 ? argv[3] : argv[1];

  auto read_text = core::detail::read_whole_file(config_path);
  if (!read_text) return fail("cannot read " + config_path.string() + ": " + read_text.error());
  const std::string text = std::move(*read_text);
  // A block the launcher would refuse is never applied.
  if (auto config = core::parse_embedded_config(text); !config) {
    return fail(config_path.string() + ": " + config.error());
  }

  auto read_image = core::detail::read_whole_file(executable);
  if (!read_image) return fail("cannot read " + executable.string() + ": " + read_image.error());
  std::string image = std::move(*read_image);
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0)
    return fail(executable.string() + ": " + std::strerror(errno));

  // Drop the block that is already there, recognised by its trailer.
  if (image.size() >= core::kConfigTrailerSize) {
    const char* trailer = image.data() + image.size() - core::kConfigTrailerSize;
    if (auto length =
            core::config_block_length(std::span<const char, 24>(trailer, 24), image.size())) {
      image.resize(image.size() - core::kConfigTrailerSize - *length);
    }
  }

  image += text;
  const std::uint64_t length = text.size();
  for (int i = 0; i < 8; ++i) image.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  image += core::kConfigBlockMagic;

  std::string error;
  if (!replace_file(out, image, st.st_mode & 07777, error)) return fail(error);
  return 0;
}
