#include "tessaron/core/update/staged_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/platform/beneath.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using detail::os_error_text;

std::string errno_text() {
  return os_error_text(errno);
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

// Whether a relative path stays inside the folder it is joined to: not rooted, no "..".
bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

struct ArchiveReader {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// What an entry costs at the least, data or none: the 512 bytes of a tar header.
constexpr std::uint64_t kEntryCost = 512;

CoreError too_large() {
  return CoreError::launch("bundle is larger than its release allows");
}

// Copies the entry's data from the reader into the writer; answers how far into the file it
// reached (holes of a sparse entry included), which may not pass `room`.
Result<std::uint64_t> copy_data(archive* in, archive* out, std::uint64_t room) {
  std::uint64_t reached = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return reached;
    if (r < ARCHIVE_WARN)
      return fail(CoreError::launch("unpack bundle entry: " + archive_text(in)));
    const auto start = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0));
    if (start > room || size > room - start) return fail(too_large());
    reached = std::max(reached, start + size);
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
      return fail(CoreError::launch("unpack bundle entry: " + archive_text(out)));
    }
  }
}

// Unpacks into `bundle` no more than `limit` bytes of file data over all entries.
Result<void> unpack_bundle(const fs::path& archive_path, const fs::path& bundle,
                           std::uint64_t limit) {
  const detail::FileDescriptor fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(CoreError::launch("open update: " + errno_text()));

  std::unique_ptr<archive, ArchiveReader> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // The reader looks at the first entry's header while it opens: a file that is no archive
  // fails here, as an entry that cannot be read.
  if (archive_read_open_fd(in.get(), fd.get(), 65536) != ARCHIVE_OK) {
    return fail(CoreError::launch("read bundle entry: " + archive_text(in.get())));
  }
  if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return fail(CoreError::launch("read bundle entry: the update is not a gzip stream"));
  }
  std::unique_ptr<archive, ArchiveWriter> out(archive_write_disk_new());
  // No owner is restored and nothing is written through a link; entry paths are checked below
  // before they are joined to the (canonical) bundle folder.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  std::uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      return fail(CoreError::launch("read bundle entry: " + archive_text(in.get())));
    }
    const char* raw_path = archive_entry_pathname(entry);
    if (raw_path == nullptr)
      return fail(CoreError::launch("bundle entry path: the entry has no path"));
    const std::string path = raw_path;
    auto escapes = [&path] {
      return fail(CoreError::launch("bundle entry escapes the target: " + path));
    };
    if (!plain_relative(path)) return escapes();

    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
      if (!plain_relative(hardlink)) return escapes();
      archive_entry_set_hardlink(entry, (bundle / hardlink).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // Read as text alone, a link's target cannot tell where it leads on disk: a chain of
      // links that each seem to stay inside can leave the bundle. Only plain names downwards.
      if (target == nullptr || !plain_relative(target)) return escapes();
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return escapes();  // devices, FIFOs, sockets
    }
    // The size the header states is what the file will measure on disk: refused before
    // anything of it is written. An entry with no data still takes an inode or a folder's
    // block, and packs to a few bytes: each one costs at least the header it came in.
    const la_int64_t stated = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (stated < 0 || std::max(static_cast<std::uint64_t>(stated), kEntryCost) > limit - unpacked) {
      return fail(too_large());
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_pathname(entry, (bundle / path).c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return fail(CoreError::launch("unpack bundle entry: " + archive_text(out.get())));
    }
    std::uint64_t reached = 0;
    if (stated > 0) {
      auto copied = copy_data(in.get(), out.get(), limit - unpacked);
      if (!copied) return fail(std::move(copied.error()));
      reached = *copied;
    }
    unpacked += std::max({static_cast<std::uint64_t>(stated), reached, kEntryCost});
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return fail(CoreError::launch("unpack bundle entry: " + archive_text(out.get())));
    }
  }
  return {};
}

bool real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// The new program gets the mode of the one it replaces, at least user-executable.
Result<void> make_like_installed(const fs::path& installed, const fs::path& new_file) {
  struct stat info {};
  mode_t mode = 0755;
  if (::stat(installed.c_str(), &info) == 0) mode = (info.st_mode & 07777) | S_IXUSR;
  if (::chmod(new_file.c_str(), mode) != 0) {
    return fail(CoreError::launch("install the new launcher: " + errno_text()));
  }
  return {};
}

bool exists_followed(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool exists_here(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Errors of link(2) that mean this file system keeps no second name for the file.
bool link_unsupported(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == ENOSYS ||
         error == EOPNOTSUPP;
}

// Errors of an exchange that mean the file system (or the kernel) cannot do it.
bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The texts of a swap's two failures: the old one could not be kept, the new one not put in.
struct SwapTexts {
  std::string_view aside;
  std::string_view in;
};
constexpr SwapTexts kProgramTexts{"move the running launcher aside: ",
                                  "install the new launcher: "};
constexpr SwapTexts kBundleTexts{"move the bundle aside: ", "install the new bundle: "};

CoreError swap_error(std::string_view what, int error) {
  return CoreError::launch(std::string(what) + os_error_text(error));
}

// Nothing is installed yet: the new one is simply renamed to the path.
Result<void> rename_in(const fs::path& installed, const fs::path& new_path, const SwapCalls& calls,
                       const SwapTexts& texts) {
  const int error = calls.rename(new_path, installed);
  return error == 0 ? Result<void>{} : fail(swap_error(texts.in, error));
}

// Where the file system has neither a second name nor an exchange: the old one is renamed
// aside, then the new one in (the path is empty between the two), and put back on a failure.
Result<void> aside_then_in(const fs::path& installed, const fs::path& backup,
                           const fs::path& new_path, const SwapCalls& calls,
                           const SwapTexts& texts) {
  if (const int error = calls.rename(installed, backup); error != 0) {
    return fail(swap_error(texts.aside, error));
  }
  if (const int error = calls.rename(new_path, installed); error != 0) {
    (void)calls.rename(backup, installed);
    return fail(swap_error(texts.in, error));
  }
  return {};
}

// The program file: put on the disk, then a second name as the backup, then the new file
// renamed over the path, so the path never lacks a program.
Result<void> swap_program(const fs::path& installed, const fs::path& backup,
                          const fs::path& new_path, const SwapCalls& calls) {
  // The file system may take the file's blocks only at write-back, where a full disk or a
  // quota shows: renamed in unflushed, the file could be short or empty after a power cut,
  // with the good one only at the backup.
  if (const int error = calls.flush(new_path); error != 0) {
    return fail(swap_error("flush the new launcher: ", error));
  }
  if (!exists_here(installed)) return rename_in(installed, new_path, calls, kProgramTexts);
  const int linked = calls.link(installed, backup);
  if (linked != 0) {
    if (!link_unsupported(linked)) return fail(swap_error(kProgramTexts.aside, linked));
    return aside_then_in(installed, backup, new_path, calls, kProgramTexts);
  }
  if (const int error = calls.rename(new_path, installed); error != 0) {
    (void)::unlink(backup.c_str());  // the program never left its path
    return fail(swap_error(kProgramTexts.in, error));
  }
  return {};
}

// The bundle folder: its files put on the disk, then the new one renamed to the backup path and
// exchanged there with the installed one, which leaves the new one at the path and the old one
// at its backup in one step. Until that step the path holds the old one, so there is no moment
// without a way back (exchanged first, the old one would lie in the staging folder for a while,
// which the next update empties).
Result<void> swap_bundle(const fs::path& installed, const fs::path& backup,
                         const fs::path& new_path, const SwapCalls& calls) {
  // libarchive leaves what it wrote to the page cache: after a power cut a bundle swapped in
  // unflushed can hold empty or short files, with the good one only at the backup.
  if (const int error = calls.flush(new_path); error != 0) {
    return fail(swap_error("flush the new bundle: ", error));
  }
  if (!exists_followed(installed)) return rename_in(installed, new_path, calls, kBundleTexts);
  if (const int error = calls.rename(new_path, backup); error != 0) {
    return fail(swap_error(kBundleTexts.in, error));
  }
  const int exchanged = calls.exchange(backup, installed);
  if (exchanged == 0) return {};
  // The new bundle must not stay at the backup path, where it would pass for the old one: back
  // to the staging folder, else gone.
  const int moved_back = calls.rename(backup, new_path);
  if (moved_back != 0) {
    std::error_code ec;
    fs::remove_all(backup, ec);
  }
  if (!exchange_unsupported(exchanged)) return fail(swap_error(kBundleTexts.in, exchanged));
  if (moved_back != 0) return fail(swap_error(kBundleTexts.in, moved_back));
  return aside_then_in(installed, backup, new_path, calls, kBundleTexts);
}

}  // namespace

std::uint64_t unpacked_bundle_limit(std::uint64_t signed_size) {
  constexpr std::uint64_t kMost = std::uint64_t{8} << 30;
  constexpr std::uint64_t kTimes = 32;
  return signed_size > kMost / kTimes ? kMost : signed_size * kTimes;
}

Result<fs::path> prepare_staged_update(const proto::LauncherArtifact& artifact,
                                       const fs::path& downloaded, const fs::path& staging) {
  if (artifact.kind != proto::ArtifactKind::AppBundle) return downloaded;
  const fs::path bundle_dir = staging / "bundle";
  std::error_code ec;
  fs::remove_all(bundle_dir, ec);
  if (fs::create_directories(bundle_dir, ec); ec) {
    return fail(CoreError::launch("create staging: " + os_error_text(ec.value())));
  }
  // Joined entry paths start from a folder without links in it.
  fs::path bundle = fs::canonical(bundle_dir, ec);
  if (ec) return fail(CoreError::launch("create staging: " + os_error_text(ec.value())));

  const std::uint64_t signed_size = artifact.object ? artifact.object->size : 0;
  if (auto unpacked = unpack_bundle(downloaded, bundle, unpacked_bundle_limit(signed_size));
      !unpacked) {
    // What was unpacked of an oversized bundle would only take the disk's room.
    if (unpacked.error() == too_large()) fs::remove_all(staging, ec);
    return fail(std::move(unpacked.error()));
  }
  fs::directory_iterator it(bundle, ec);
  if (ec) return fail(CoreError::launch("read staging: " + os_error_text(ec.value())));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path candidate = it->path();
    if (candidate.filename().extension() == ".app" && real_folder(candidate)) {
      fs::remove(downloaded, ec);
      return candidate;
    }
  }
  return fail(CoreError::launch("release archive has no .app bundle"));
}

const SwapCalls& system_swap_calls() {
  static const SwapCalls calls{
      [](const fs::path& existing, const fs::path& name) {
        return ::link(existing.c_str(), name.c_str()) == 0 ? 0 : errno;
      },
      [](const fs::path& from, const fs::path& to) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      },
      [](const fs::path& a, const fs::path& b) {
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0
                                                                                           : errno;
      },
      [](const fs::path& path) {
        const detail::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return errno;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return errno;
        const int done = S_ISDIR(info.st_mode) ? ::syncfs(fd.get()) : ::fsync(fd.get());
        return done == 0 ? 0 : errno;
      }};
  return calls;
}

Result<void> install_staged_update(const InstallTarget& target, const fs::path& new_path,
                                   const SwapCalls& calls) {
  if (target.kind == InstallTarget::Kind::Managed) {
    return fail(CoreError::launch("this installation is managed and cannot self-update"));
  }
  const fs::path& installed = target.path;
  const fs::path backup = old_install_path(installed);
  std::error_code ec;
  const bool bundle = target.kind == InstallTarget::Kind::AppBundle;
  if (bundle) {
    if (!fs::is_directory(new_path, ec)) {
      return fail(CoreError::launch("staged update is not an .app bundle"));
    }
    fs::remove_all(backup, ec);
  } else {
    if (fs::is_directory(new_path, ec)) {
      return fail(CoreError::launch("staged update is not a launcher executable"));
    }
    fs::remove(backup, ec);
    if (auto made = make_like_installed(installed, new_path); !made) return made;
  }
  auto swapped = bundle ? swap_bundle(installed, backup, new_path, calls)
                        : swap_program(installed, backup, new_path, calls);
  if (!swapped) return swapped;
  detail::flush_folder_of(installed);
  return {};
}

bool restore_old_install(const InstallTarget& target, const SwapCalls& calls) {
  if (target.kind == InstallTarget::Kind::Managed) return false;
  const fs::path backup = old_install_path(target.path);
  if (!exists_here(backup)) return false;
  std::error_code ec;
  bool back = false;
  if (target.kind != InstallTarget::Kind::AppBundle) {
    back = calls.rename(backup, target.path) == 0;  // replaces the new program in one step
  } else if (const int exchanged = calls.exchange(backup, target.path); exchanged == 0) {
    fs::remove_all(backup, ec);  // now the new bundle
    back = true;
  } else if (exchange_unsupported(exchanged) || !exists_here(target.path)) {
    fs::remove_all(target.path, ec);
    back = calls.rename(backup, target.path) == 0;
  }
  if (back) detail::flush_folder_of(target.path);
  return back;
}

fs::path relaunch_path(const InstallTarget& target) {
  if (target.kind != InstallTarget::Kind::AppBundle) return target.path;
  // Below the bundle's own path no link is followed: a linked Contents or MacOS could name a
  // program that lies anywhere.
  auto bundle = platform::Folder::open(target.path);
  if (!bundle) return target.path;
  auto programs = bundle->open_folder("Contents/MacOS");
  if (!programs) return target.path;
  auto names = programs->list();
  if (!names) return target.path;
  for (const std::string& name : *names) {
    auto info = programs->stat(name);
    if (info && S_ISREG(info->st_mode)) return target.path / "Contents" / "MacOS" / name;
  }
  return target.path;
}

fs::path old_install_path(const fs::path& path) {
  fs::path backup = path;
  backup += ".old";
  return backup;
}

void remove_old_install(const InstallTarget& target) {
  // Only a backup beside an absolute target path: never anything in the current folder.
  if (target.kind == InstallTarget::Kind::Managed || !target.path.is_absolute()) return;
  std::error_code ec;
  fs::remove_all(old_install_path(target.path), ec);  // a file, a link or a folder tree
}

}  // namespace tessaron::core
