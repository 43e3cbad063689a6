#include "tessaron/core/launch/natives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/platform/beneath.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using detail::FileDescriptor;
using detail::os_error_text;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown zip reader error";
}

// The part after the last "/" or "\"; empty when there is none worth a file name.
std::string_view last_component(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last == "." || last == "..") return {};
  return last;
}

// Streams the current entry's content into `name` inside the folder `dir`.
Result<void> write_entry(archive* jar, int dir, std::string_view name) {
  FileDescriptor out(::openat(dir, std::string(name).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out.valid()) return fail(CoreError::launch(os_error_text(errno)));
  char buffer[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(jar, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) return fail(CoreError::launch(archive_text(jar)));
    if (const int e =
            detail::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)));
        e != 0) {
      return fail(CoreError::launch(os_error_text(e)));
    }
  }
  if (const int e = out.reset(); e != 0) return fail(CoreError::launch(os_error_text(e)));
  return {};
}

Result<void> unpack_jar(const fs::path& jar_path, int dir) {
  const auto refused = [&](const std::string& why) {
    return fail(CoreError::launch("open native " + jar_path.native() + ": " + why));
  };
  // O_NONBLOCK: a FIFO named as a jar must not hold the launch (and the running-game slot).
  FileDescriptor fd(::open(jar_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return refused(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refused(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  ArchivePtr jar(archive_read_new());
  archive_read_support_format_zip(jar.get());
  if (archive_read_open_fd(jar.get(), fd.get(), 65536) != ARCHIVE_OK) {
    return fail(CoreError::launch("read native jar: " + archive_text(jar.get())));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(jar.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail(CoreError::launch(archive_text(jar.get())));
    const char* raw = archive_entry_pathname(entry);
    const std::string_view name = raw != nullptr ? raw : "";
    if (name.empty() || name.ends_with('/') || name.ends_with('\\')) continue;
    if (name.starts_with("META-INF/")) continue;
    const std::string_view file = last_component(name);
    if (file.empty()) continue;
    if (auto written = write_entry(jar.get(), dir, file); !written) return written;
  }
  return {};
}

// Removes `name` inside the folder `dir` and, for a folder, everything under it, each step
// relative to the descriptor of its folder and never through a link. The errno value of the
// first failure, else 0 (also when nothing is there).
int remove_tree_at(const platform::Folder& dir, const std::string& name) {
  if (::unlinkat(dir.fd(), name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR) return errno;
  auto folder = dir.open_child(name);
  if (!folder) return folder.error().value();
  auto children = folder->list();
  if (!children) return children.error().value();
  for (const std::string& child : *children) {
    if (const int e = remove_tree_at(*folder, child); e != 0) return e;
  }
  if (::unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace

fs::path natives_dir_of(const fs::path& state_dir, const LaunchProfile& profile) {
  return state_dir / "natives" / profile.platform_key;
}

Result<void> extract_natives(const LaunchProfile& profile, const fs::path& build_dir,
                             const fs::path& natives_dir) {
  const fs::path natives = natives_dir.parent_path();
  const fs::path state = natives.parent_path();
  auto names = platform::relative_components(
      (state.filename() / natives.filename() / natives_dir.filename()).native());
  if (!names) return fail(CoreError::launch("create natives: " + os_error_text(EINVAL)));
  const std::string key = names->back();
  names->pop_back();

  auto build = platform::Folder::open(state.parent_path());
  if (!build) {
    return fail(CoreError::launch("create natives: " + os_error_text(build.error().value())));
  }
  // The state folder and "natives" are made when missing and never followed when links: the
  // game can plant one there, and the clear below would then empty whatever it points to.
  auto parent = platform::make_folders(*build, *names, 0777);
  if (!parent) {
    if (parent.error().kind == platform::WalkFault::Kind::Link) {
      return fail(CoreError::launch("natives: the build's state folder is a link"));
    }
    return fail(
        CoreError::launch("create natives: " + os_error_text(parent.error().error.value())));
  }
  // A link in the folder's place is removed as the link; nothing it points to is touched.
  if (const int e = remove_tree_at(*parent, key); e != 0) {
    return fail(CoreError::launch("clear natives: " + os_error_text(e)));
  }
  auto dir = platform::make_folders(*parent, {key}, 0777);
  if (!dir) {
    return fail(CoreError::launch("create natives: " + os_error_text(dir.error().error.value())));
  }
  for (const std::string& entry : profile.natives) {
    if (auto unpacked = unpack_jar(build_dir / entry, dir->fd()); !unpacked) return unpacked;
  }
  return {};
}

}  // namespace tessaron::core
