#include "tessaron/core/store/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/store/manifest_path.hpp"
#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/platform/beneath.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using platform::Folder;

constexpr std::string_view kLogTarget = "tessaron_core::store";
constexpr std::size_t kNameMax = 255;
constexpr mode_t kFolderMode = 0755;

CoreError sync_error(std::string text) {
  return CoreError::sync(std::move(text));
}

std::string os_text(const std::error_code& error) {
  return detail::os_error_text(error.value());
}

// The components of `target` below `profile`, compared component by component; none when
// `target` does not lie strictly below `profile` or takes a "." or ".." step.
std::optional<std::vector<std::string>> components_below(const fs::path& profile,
                                                         const fs::path& target) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      if (!part.empty()) out.push_back(part.native());
    }
    return out;
  };
  const auto base = parts(profile);
  auto all = parts(target);
  if (all.size() <= base.size() || !std::equal(base.begin(), base.end(), all.begin())) {
    return std::nullopt;
  }
  std::vector<std::string> below(all.begin() + static_cast<std::ptrdiff_t>(base.size()), all.end());
  for (const auto& c : below) {
    if (c == "." || c == ".." || c == "/") return std::nullopt;
  }
  return below;
}

// The folder that will hold `target`, created where missing, and the target's name in it.
struct TargetFolder {
  Folder folder;
  std::string name;
};

Result<TargetFolder> prepare_target(const fs::path& profile, const fs::path& target) {
  if (!target.has_parent_path()) return fail(sync_error("dest has no parent"));
  auto below = components_below(profile, target);
  if (!below) return fail(sync_error("path escapes the profile: " + target.string()));
  std::string name = std::move(below->back());
  below->pop_back();
  auto root = Folder::open(profile);
  if (!root) return fail(sync_error("open " + profile.string() + ": " + os_text(root.error())));
  auto folder = platform::make_folders(*root, *below, kFolderMode);
  if (!folder) {
    const auto& fault = folder.error();
    fs::path at = profile;
    for (std::size_t i = 0; i <= fault.component && i < below->size(); ++i) at /= (*below)[i];
    using Kind = platform::WalkFault::Kind;
    switch (fault.kind) {
      case Kind::Link:
        return fail(sync_error("refusing to write through a symlinked directory: " + at.string()));
      case Kind::NotAFolder:
        return fail(sync_error("expected a directory: " + at.string()));
      case Kind::CreateFailed:
        return fail(sync_error("create " + at.string() + ": " + os_text(fault.error)));
      case Kind::OpenFailed:
        return fail(sync_error("open " + at.string() + ": " + os_text(fault.error)));
    }
  }
  return TargetFolder{std::move(*folder), std::move(name)};
}

// The checked folder that holds `target` beneath `profile`, and the target's name in it; EINVAL
// when the target is not below the profile, ELOOP when a folder on the way is a link.
platform::FsResult<platform::ParentAndName> open_target_parent(const fs::path& profile,
                                                               const fs::path& target) {
  auto below = components_below(profile, target);
  if (!below) return platform::errno_error(EINVAL);
  auto root = Folder::open(profile);
  if (!root) return std::unexpected(root.error());
  std::string relative;
  for (const auto& c : *below) relative += (relative.empty() ? "" : "/") + c;
  return platform::open_parent(*root, relative);
}

// The metadata of `target` resolved beneath `profile` without following links.
platform::FsResult<struct stat> stat_beneath(const fs::path& profile, const fs::path& target) {
  auto parent = open_target_parent(profile, target);
  if (!parent) return std::unexpected(parent.error());
  return parent->folder.stat(parent->name);
}

// An open object: a regular file, never reached through a link at its own name.
Result<platform::UniqueFd> open_object(const fs::path& object, struct stat& st) {
  // O_NONBLOCK: a FIFO in the object's place must not hang the open; it is refused below.
  platform::UniqueFd fd(::open(object.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(sync_error("copy object: " + detail::os_error_text(errno)));
  if (::fstat(fd.get(), &st) != 0) {
    return fail(sync_error("copy object: " + detail::os_error_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(sync_error("copy object: " + detail::os_error_text(EINVAL)));
  }
  return fd;
}

// Copies the object into a new file `name` of `folder` (created exclusively, so a link planted
// at the name fails the copy instead of being followed), gives it `mode` and flushes it, so that
// the rename that follows never puts an empty file in place after a power loss. The file is made
// with the read and execute bits of `mode` and writable, and then only its write bits are
// changed (as set_read_only does): file systems that ignore other mode changes (exFAT, FAT with
// a mask) still make it read-only. Without `mode` the object's bits are copied.
Result<void> copy_object_into(const fs::path& object, const Folder& folder, std::string_view name,
                              std::optional<mode_t> mode) {
  struct stat st {};
  auto from = open_object(object, st);
  if (!from) return fail(from.error());
  auto to = folder.create_file(name, mode ? ((*mode & 0555) | 0200) : 0600);
  if (!to) return fail(sync_error("copy object: " + os_text(to.error())));
  auto copied = platform::copy_contents(from->get(), to->get());
  if (!copied) return fail(sync_error("copy object: " + os_text(copied.error())));
  struct stat made {};
  if (::fstat(to->get(), &made) != 0) {
    return fail(sync_error("copy object: " + detail::os_error_text(errno)));
  }
  const mode_t bits = mode ? read_only_mode_bits(made.st_mode, *mode) : (st.st_mode & 07777);
  if (bits != (made.st_mode & 07777) && ::fchmod(to->get(), bits) != 0) {
    return fail(sync_error("copy object: " + detail::os_error_text(errno)));
  }
  if (::fsync(to->get()) != 0) {
    return fail(sync_error("copy object: " + detail::os_error_text(errno)));
  }
  if (const int err = to->reset(); err != 0) {
    return fail(sync_error("copy object: " + detail::os_error_text(err)));
  }
  return {};
}

Result<void> rename_in(const Folder& folder, std::string_view temporary, std::string_view name,
                       const fs::path& target) {
  if (folder.rename(temporary, name)) return {};
  (void)folder.remove_file(name);
  auto second = folder.rename(temporary, name);
  if (second) return {};
  (void)folder.remove_file(temporary);
  return fail(sync_error("place " + target.string() + ": " + os_text(second.error())));
}

bool link_failure_means_copy(int error) {
  // Another file system, a file system without hard links, or the object's link limit.
  return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP;
}

}  // namespace

std::string placement_temp_name(std::string_view kind, const fs::path& target) {
  const std::string native = target.filename().native();
  std::string name = utf8::is_valid(native) && !native.empty() ? native : "f";
  const std::string head = ".tes-" + std::string(kind) + "-";
  const std::string tail = "-" + std::to_string(target.native().size());
  if (head.size() + name.size() + tail.size() > kNameMax) {
    ObjectHasher hasher(0);
    hasher.update(name);
    const std::string digest = std::move(hasher).finish().substr(0, 12);
    std::size_t keep = kNameMax - head.size() - tail.size() - 1 - digest.size();
    // Cut on a character boundary, so that the name stays valid UTF-8.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep) + "~" + digest;
  }
  return head + name + tail;
}

Result<void> ensure_dir_in_profile(const fs::path& profile, const fs::path& target) {
  auto prepared = prepare_target(profile, target);
  if (!prepared) return fail(prepared.error());
  return {};
}

SeededPlan classify_seeded_file(const fs::path& profile, const fs::path& target,
                                const OwnedEntry* previous) {
  // Something is there; a link on the way to it counts too: the player arranged the folder, and
  // leaving the file alone writes nothing through the link.
  if (auto st = stat_beneath(profile, target); st || st.error().value() == ELOOP) {
    return {PlanAction::Leave, true};
  }
  if (previous != nullptr && previous->released) return {PlanAction::Leave, true};
  return {PlanAction::Seed, false};
}

PlanAction classify_managed_file(const fs::path& profile, const fs::path& object,
                                 std::string_view hex, const fs::path& target,
                                 const OwnedEntry* previous) {
  const auto placed = stat_beneath(profile, target);
  struct stat stored {};
  if (!placed || ::stat(object.c_str(), &stored) != 0) return PlanAction::Link;
  const bool read_only = (placed->st_mode & 0222) == 0;
  const bool same_inode = placed->st_dev == stored.st_dev && placed->st_ino == stored.st_ino;
  if (!S_ISREG(placed->st_mode)) return PlanAction::Link;
  if (!read_only) {
    // Writable and the object's own inode: whatever was written into the file went into the
    // store object and every other build's link too. The object is removed, so the sync
    // downloads it again and places the good bytes.
    if (same_inode) {
      log::warn(kLogTarget, "store object changed through a build file, fetching it again",
                log::path("object", object));
      (void)remove_file_forced(object);
    }
    return PlanAction::Link;
  }
  if (same_inode) return PlanAction::Keep;
  if (previous != nullptr && previous->placement == Placement::Copy &&
      previous->object_hash == hex && !previous->released && placed->st_size == stored.st_size) {
    return PlanAction::Keep;
  }
  return PlanAction::Link;
}

Result<Placement> place_linked(const fs::path& profile, const fs::path& object,
                               const fs::path& target, bool executable) {
  auto prepared = prepare_target(profile, target);
  if (!prepared) return fail(prepared.error());
  const Folder& folder = prepared->folder;
  const std::string temporary = placement_temp_name("link", target);
  (void)folder.remove_file(temporary);

  Placement placement = Placement::Hardlink;
  auto store = Folder::open(object.parent_path());
  struct stat source {};
  std::error_code link_error;
  if (!store) {
    link_error = store.error();
  } else if (auto st = store->stat(object.filename().native()); !st) {
    link_error = st.error();
  } else if (!S_ISREG(st->st_mode)) {
    link_error = std::error_code(EINVAL, std::system_category());
  } else {
    source = *st;
    if (auto linked = folder.link_from(*store, object.filename().native(), temporary); !linked) {
      link_error = linked.error();
    } else if (auto made = folder.stat(temporary);
               !made || made->st_ino != source.st_ino || made->st_dev != source.st_dev) {
      // The object was swapped between the check and the link: drop what was linked.
      (void)folder.remove_file(temporary);
      link_error = std::error_code(EAGAIN, std::system_category());
    }
  }
  if (link_error) {
    if (!link_failure_means_copy(link_error.value())) {
      return fail(sync_error("place " + target.string() + ": " + os_text(link_error)));
    }
    if (auto copied = copy_object_into(object, folder, temporary, executable ? 0555 : 0444);
        !copied) {
      return fail(copied.error());
    }
    placement = Placement::Copy;
  }
  if (placement == Placement::Hardlink) {
    // A rename of one name of an inode over another name of it does nothing and leaves both.
    if (auto there = folder.stat(prepared->name);
        there && there->st_ino == source.st_ino && there->st_dev == source.st_dev) {
      (void)folder.remove_file(temporary);
      return placement;
    }
  }
  if (auto placed = rename_in(folder, temporary, prepared->name, target); !placed) {
    return fail(placed.error());
  }
  return placement;
}

void keep_managed_mode(const fs::path& profile, const fs::path& target, bool executable) {
  auto parent = open_target_parent(profile, target);
  if (!parent) return;
  auto st = parent->folder.stat(parent->name);
  if (!st || !S_ISREG(st->st_mode)) return;
  const mode_t bits = read_only_mode_bits(st->st_mode, executable ? 0555 : 0444);
  if (bits != (st->st_mode & 07777)) (void)parent->folder.set_mode(parent->name, bits);
}

Result<void> place_seeded(const fs::path& profile, const fs::path& object, const fs::path& target,
                          bool executable) {
  auto prepared = prepare_target(profile, target);
  if (!prepared) return fail(prepared.error());
  const Folder& folder = prepared->folder;
  const std::string temporary = placement_temp_name("seed", target);
  (void)folder.remove_file(temporary);
  if (auto copied = copy_object_into(object, folder, temporary, executable ? 0755 : 0644);
      !copied) {
    return fail(sync_error("seed " + copied.error().display()));
  }
  return rename_in(folder, temporary, prepared->name, target);
}

Result<void> copy_object(const fs::path& object, const fs::path& destination) {
  auto folder = Folder::open(destination.parent_path());
  if (!folder) return fail(sync_error("copy object: " + os_text(folder.error())));
  const std::string name = destination.filename().native();
  (void)folder->remove_file(name);
  return copy_object_into(object, *folder, name, std::nullopt);
}

Result<void> rename_into_place(const fs::path& temporary, const fs::path& target) {
  if (temporary.parent_path() != target.parent_path()) {
    return fail(sync_error("place " + target.string() + ": " + detail::os_error_text(EXDEV)));
  }
  auto folder = Folder::open(target.parent_path());
  if (!folder) return fail(sync_error("place " + target.string() + ": " + os_text(folder.error())));
  return rename_in(*folder, temporary.filename().native(), target.filename().native(), target);
}

std::error_code remove_file_forced(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::error_code(errno, std::system_category());
  return {};
}

std::error_code remove_file_forced(const fs::path& profile, const fs::path& target) {
  auto parent = open_target_parent(profile, target);
  if (!parent) return parent.error();
  auto removed = parent->folder.remove_file(parent->name);
  return removed ? std::error_code() : removed.error();
}

bool object_present(const fs::path& object, std::uint64_t size) {
  struct stat st {};
  if (::lstat(object.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size) return true;
  std::error_code ec;
  fs::remove_all(object, ec);  // removes a link itself, never what it points at
  return false;
}

Result<void> persist_object(const fs::path& part, const fs::path& object, std::uint32_t mode) {
  struct stat finished {};
  const bool part_there = ::lstat(part.c_str(), &finished) == 0;
  if (::rename(part.c_str(), object.c_str()) != 0) {
    const int error = errno;
    struct stat there {};
    if (!part_there) {
      // Nothing to move: success only when another download already finished the object.
      if (::lstat(object.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) {
        return fail(sync_error("persist object: " + detail::os_error_text(error)));
      }
    } else if (object_present(object, static_cast<std::uint64_t>(finished.st_size))) {
      ::unlink(part.c_str());  // another download finished the same object first
    } else if (::rename(part.c_str(), object.c_str()) != 0) {
      // object_present removed whatever else was in the object's place; the second try failed.
      return fail(sync_error("persist object: " + detail::os_error_text(error)));
    }
  }
  set_read_only(object, mode);
  return {};
}

Result<std::uint64_t> prune_unwanted_files(const fs::path& profile, const InstalledMap& previous,
                                           const std::set<std::string>& wanted) {
  auto root = Folder::open(profile);
  if (!root) return std::uint64_t{0};
  std::uint64_t removed = 0;
  for (const auto& [path, entry] : previous) {
    if (entry.file_class == kFileClassUser || wanted.contains(path)) continue;
    if (auto ok = validate_manifest_path(path); !ok) {
      log::warn(kLogTarget, "recorded path skipped", log::display("error", ok.error().display()));
      continue;
    }
    auto parent = platform::open_parent(*root, path);
    if (!parent) continue;
    auto st = parent->folder.stat(parent->name);
    if (!st || !S_ISREG(st->st_mode)) continue;
    if (parent->folder.remove_file(parent->name)) ++removed;
  }
  return removed;
}

}  // namespace tessaron::core
