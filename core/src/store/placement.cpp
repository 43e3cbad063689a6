#include "tessaron/core/store/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The error of a folder walk below `profile` through `components` that stopped at `fault`.
CoreError walk_error(const fs::path& profile, const std::vector<std::string>& components,
                     const platform::WalkFault& fault) {
  fs::path at = profile;
  for (std::size_t i = 0; i <= fault.component && i < components.size(); ++i) at /= components[i];
  using Kind = platform::WalkFault::Kind;
  switch (fault.kind) {
    case Kind::Link:
      return sync_error("refusing to write through a symlinked directory: " + at.string());
    case Kind::NotAFolder:
      return sync_error("expected a directory: " + at.string());
    case Kind::CreateFailed:
      return sync_error("create " + at.string() + ": " + os_text(fault.error));
    case Kind::OpenFailed:
      break;
  }
  return sync_error("open " + at.string() + ": " + os_text(fault.error));
}

Result<TargetFolder> prepare_target(const fs::path& profile, const fs::path& target) {
  if (!target.has_parent_path()) return fail(sync_error("dest has no parent"));
  auto below = components_below(profile, target);
  if (!below) return fail(sync_error("path escapes the profile: " + target.string()));
  std::string name = std::move(below->back());
  below->pop_back();
  auto root = Folder::open(profile);
  if (!root) return fail(sync_error("open " + profile.string() + ": " + os_text(root.error())));
  auto folder = platform::make_folders(*root, *below, kFolderMode);
  if (!folder) return fail(walk_error(profile, *below, folder.error()));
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
  // The text after the last slash is the file name (what filename() answers, without a copy).
  const std::string_view whole = target.native();
  const std::string_view native = whole.substr(whole.rfind('/') + 1);
  std::string name(utf8::is_valid(native) && !native.empty() ? native : std::string_view("f"));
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
  const bool the_object = placed->st_dev == stored.st_dev && placed->st_ino == stored.st_ino;
  if (!S_ISREG(placed->st_mode)) return PlanAction::Link;
  if (!read_only) {
    // Writable and the object's own inode: whatever was written into the file went into the
    // store object and every other build's link too. The object is removed, so the sync
    // downloads it again and places the good bytes.
    if (the_object) {
      log::warn(kLogTarget, "store object changed through a build file, fetching it again",
                log::path("object", object));
      (void)remove_file_forced(object);
    }
    return PlanAction::Link;
  }
  if (the_object) return PlanAction::Keep;
  if (previous != nullptr && previous->placement == Placement::Copy &&
      previous->object_hash == hex && !previous->released && placed->st_size == stored.st_size) {
    return PlanAction::Keep;
  }
  return PlanAction::Link;
}

Result<Placement> place_linked(const fs::path& profile, const fs::path& object,
                               const fs::path& target, bool executable) {
  Placer placer(profile, object.parent_path());
  return placer.link(object, target, executable);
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
  Placer placer(profile, object.parent_path());
  return placer.seed(object, target, executable);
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

std::vector<std::size_t> placement_order(std::span<const std::string_view> targets) {
  std::vector<std::pair<std::string_view, std::size_t>> by_folder;
  by_folder.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string_view text = targets[i];
    const auto slash = text.rfind('/');
    by_folder.emplace_back(
        slash == std::string_view::npos ? std::string_view() : text.substr(0, slash), i);
  }
  std::stable_sort(by_folder.begin(), by_folder.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> order;
  order.reserve(by_folder.size());
  for (const auto& entry : by_folder) order.push_back(entry.second);
  return order;
}

// ---- Placer ----

namespace {

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path` below `base` when it is spelled as "{base}/a/b" with plain components only (no empty
// component, "." or ".."): the rest, a tail of `path` itself. Any other spelling answers none and
// goes the component way.
std::optional<std::string_view> plainly_below(std::string_view base, std::string_view path) {
  if (base.empty() || path.size() <= base.size() + 1 || !path.starts_with(base)) {
    return std::nullopt;
  }
  std::string_view rest = path.substr(base.size());
  if (base.back() != '/') {
    if (rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  for (std::string_view left = rest;;) {
    const auto slash = left.find('/');
    const std::string_view part = left.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    left.remove_prefix(slash + 1);
  }
  return rest;
}

std::string without_trailing_slash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Why linking `from_name` of the store failed, given the link's own error: a missing object or
// one that is not a regular file speaks first.
std::error_code link_fault(int from, const char* from_name, int error) {
  struct stat source {};
  if (::fstatat(from, from_name, &source, AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno, std::system_category()};
  }
  if (!S_ISREG(source.st_mode)) return {EINVAL, std::system_category()};
  return {error, std::system_category()};
}

}  // namespace

Placer::Placer(fs::path profile, fs::path store)
    : profile_(std::move(profile)),
      store_path_(std::move(store)),
      profile_text_(without_trailing_slash(profile_.native())),
      store_text_(without_trailing_slash(store_path_.native())) {}

Placer::~Placer() = default;

Result<Placer::OpenFolder*> Placer::root() {
  if (!root_) {
    auto opened = Folder::open(profile_);
    if (!opened) {
      return fail(sync_error("open " + profile_.string() + ": " + os_text(opened.error())));
    }
    root_.emplace(OpenFolder{std::move(*opened), std::nullopt});
  }
  return &*root_;
}

platform::FsResult<const Folder*> Placer::store() {
  if (!store_) {
    auto opened = Folder::open(store_path_);
    if (!opened) return std::unexpected(opened.error());
    store_.emplace(std::move(*opened));
  }
  return &*store_;
}

std::optional<std::string_view> Placer::store_name(const fs::path& object,
                                                   std::string& scratch) const {
  if (auto rest = plainly_below(store_text_, object.native())) return rest;
  const auto in_store = components_below(store_path_, object);
  if (!in_store) return std::nullopt;
  scratch.clear();
  for (const auto& c : *in_store) scratch += (scratch.empty() ? "" : "/") + c;
  return std::string_view(scratch);
}

Result<Placer::Target> Placer::target_folder(const fs::path& target) {
  // The usual spelling, a folder met before: found from the text alone.
  if (auto rest = plainly_below(profile_text_, target.native())) {
    const auto slash = rest->rfind('/');
    if (slash == std::string_view::npos) {
      auto base = root();
      if (!base) return fail(base.error());
      return Target{*base, std::string(*rest)};
    }
    if (auto it = folders_.find(rest->substr(0, slash)); it != folders_.end()) {
      return Target{&it->second, std::string(rest->substr(slash + 1))};
    }
  }
  if (!target.has_parent_path()) return fail(sync_error("dest has no parent"));
  auto below = components_below(profile_, target);
  if (!below) return fail(sync_error("path escapes the profile: " + target.string()));
  std::string name = std::move(below->back());
  below->pop_back();
  auto base = root();
  if (!base) return fail(base.error());
  if (below->empty()) return Target{*base, std::move(name)};

  std::string key;
  for (const auto& c : *below) key += (key.empty() ? "" : "/") + c;
  if (auto it = folders_.find(key); it != folders_.end()) {
    return Target{&it->second, std::move(name)};
  }
  // From the nearest folder on the way that is open already, the rest is walked (and made).
  const Folder* from = &(*base)->folder;
  std::size_t done = 0;
  std::string prefix = key;
  for (std::size_t n = below->size() - 1; n > 0; --n) {
    prefix.resize(prefix.size() - (*below)[n].size() - 1);
    if (auto it = folders_.find(prefix); it != folders_.end()) {
      from = &it->second.folder;
      done = n;
      break;
    }
  }
  const std::vector<std::string> rest(below->begin() + static_cast<std::ptrdiff_t>(done),
                                      below->end());
  auto made = platform::make_folders(*from, rest, kFolderMode);
  if (!made) {
    platform::WalkFault fault = made.error();
    fault.component += done;
    return fail(walk_error(profile_, *below, fault));
  }
  if (folders_.size() >= kMaxOpenFolders) folders_.clear();
  auto [it, inserted] =
      folders_.insert_or_assign(std::move(key), OpenFolder{std::move(*made), std::nullopt});
  return Target{&it->second, std::move(name)};
}

Result<std::error_code> Placer::link_into(OpenFolder& at, int from, const char* from_name,
                                          const std::string& name, const fs::path& target) {
  const Folder& folder = at.folder;
  // What the folder's listing says is at `name`, when it was listed.
  auto entry_of = [&]() -> platform::Folder::Entry* {
    if (!at.names) return nullptr;
    auto it = std::lower_bound(at.names->begin(), at.names->end(), name,
                               [](const auto& e, const std::string& n) { return e.name < n; });
    return it != at.names->end() && it->name == name ? &*it : nullptr;
  };
  platform::Folder::Entry* listed = entry_of();
  if (!listed) {
    // A fresh target: linked straight to its name; linkat never follows anything there.
    if (::linkat(from, from_name, folder.fd(), name.c_str(), 0) == 0) {
      if (auto made = folder.stat(name); made && S_ISREG(made->st_mode)) {
        return std::error_code();
      }
      // The store's name no longer held a regular file when linked.
      (void)folder.remove_file(name);
      return link_fault(from, from_name, EAGAIN);
    }
    if (errno != EEXIST) return link_fault(from, from_name, errno);
    if (!at.names && !at.listing_failed) {
      // Something is in the way: likely most of this folder is there already (an update over
      // an installed build), so its names are read once and the files after this one skip the
      // link that would fail.
      if (auto entries = folder.entries()) {
        std::sort(entries->begin(), entries->end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        at.names.emplace(std::move(*entries));
        listed = entry_of();
      } else {
        at.listing_failed = true;
      }
    }
  }

  // Something is there: a new link under the temporary name, renamed over it.
  const std::string temporary = placement_temp_name("link", target);
  auto linked = [&] { return ::linkat(from, from_name, folder.fd(), temporary.c_str(), 0) == 0; };
  bool made = linked();
  if (!made && errno == EEXIST) {
    (void)folder.remove_file(temporary);  // a leftover of a killed run, or a planted link
    made = linked();
  }
  if (!made) return link_fault(from, from_name, errno);
  auto object = folder.stat(temporary);
  if (!object || !S_ISREG(object->st_mode)) {
    (void)folder.remove_file(temporary);
    return link_fault(from, from_name, EAGAIN);
  }
  // The object itself may be there already (renaming a link over another link of the same file
  // would leave the temporary behind). A listing that names another inode settles it.
  bool there = false;
  if (listed == nullptr || listed->inode == object->st_ino) {
    auto current = folder.stat(name);
    there = current && same_inode(*current, *object);
  }
  if (there) {
    (void)folder.remove_file(temporary);
  } else if (auto placed = rename_in(folder, temporary, name, target); !placed) {
    return fail(placed.error());
  }
  if (listed != nullptr) listed->inode = object->st_ino;
  return std::error_code();
}

Result<Placement> Placer::link(const fs::path& object, const fs::path& target, bool executable) {
  auto where = target_folder(target);
  if (!where) return fail(where.error());
  const Folder& folder = where->folder->folder;
  const std::string& name = where->name;

  std::error_code link_error;
  std::string scratch;
  const auto in_store = store_name(object, scratch);
  auto store_folder = store();
  if (!in_store) {
    link_error = std::error_code(EINVAL, std::system_category());
  } else if (!store_folder) {
    link_error = store_folder.error();
  } else {
    // A tail of the object's path or the whole scratch text: ends with its NUL either way.
    auto linked = link_into(*where->folder, (*store_folder)->fd(), in_store->data(), name, target);
    if (!linked) return fail(linked.error());
    if (!*linked) return Placement::Hardlink;
    link_error = *linked;
  }
  if (!link_failure_means_copy(link_error.value())) {
    return fail(sync_error("place " + target.string() + ": " + os_text(link_error)));
  }
  const std::string temporary = placement_temp_name("link", target);
  (void)folder.remove_file(temporary);
  if (auto copied = copy_object_into(object, folder, temporary, executable ? 0555 : 0444);
      !copied) {
    return fail(copied.error());
  }
  if (auto placed = rename_in(folder, temporary, name, target); !placed) {
    return fail(placed.error());
  }
  return Placement::Copy;
}

Result<void> Placer::seed(const fs::path& object, const fs::path& target, bool executable) {
  auto where = target_folder(target);
  if (!where) return fail(where.error());
  const Folder& folder = where->folder->folder;
  const std::string temporary = placement_temp_name("seed", target);
  (void)folder.remove_file(temporary);
  if (auto copied = copy_object_into(object, folder, temporary, executable ? 0755 : 0644);
      !copied) {
    return fail(sync_error("seed " + copied.error().display()));
  }
  return rename_in(folder, temporary, where->name, target);
}

void Placer::keep_mode(const fs::path& target, bool executable) {
  auto where = target_folder(target);
  if (!where) return;
  const Folder& folder = where->folder->folder;
  auto st = folder.stat(where->name);
  if (!st || !S_ISREG(st->st_mode)) return;
  const mode_t bits = read_only_mode_bits(st->st_mode, executable ? 0555 : 0444);
  if (bits != (st->st_mode & 07777)) (void)folder.set_mode(where->name, bits);
}

}  // namespace tessaron::core
