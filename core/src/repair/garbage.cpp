#include "tessaron/core/repair/garbage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/platform/beneath.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using platform::Folder;
using platform::UniqueFd;

constexpr std::string_view kTempPrefix = ".tes-";
constexpr std::string_view kPartSuffix = ".part";

GarbageHold hold(GarbageHold::Reason reason, std::string build, std::string detail) {
  return GarbageHold{reason, std::move(build), std::move(detail)};
}

// Adds the digests of the build `name`'s record; a hold when the build keeps the collection
// from running. A build folder may be a link the player made, so the record is read through
// links (reading changes nothing).
std::optional<GarbageHold> gather_build(const fs::path& install, const std::string& name,
                                        std::unordered_set<std::string>& referenced) {
  const fs::path state = install / name / ".tessaron";
  if (is_install_unfinished(state)) {
    return hold(GarbageHold::Reason::UnfinishedBuild, name, "install not finished");
  }
  const fs::path record = state / "installed.json";
  UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    // Nothing recorded there: not a build, or a build without a record.
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    return hold(GarbageHold::Reason::UnreadableRecord, name, detail::os_error_text(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return hold(GarbageHold::Reason::UnreadableRecord, name, "not a regular file");
  }
  auto text = detail::read_all(fd.get());
  if (!text) {
    return hold(GarbageHold::Reason::UnreadableRecord, name, detail::os_error_text(text.error()));
  }
  auto parsed = parse_installed_json(*text);
  if (!parsed) return hold(GarbageHold::Reason::UnreadableRecord, name, parsed.error());
  for (const auto& [path, entry] : *parsed) referenced.insert(entry.object_hash);
  return std::nullopt;
}

// True when another process holds the partial file's lock. The lock taken here is released
// when the descriptor closes, after the removal.
bool part_in_use(const Folder& folder, const std::string& name, UniqueFd& held) {
  auto fd = folder.open_file(name);
  if (!fd) return false;
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  held = std::move(*fd);
  return false;
}

// Judges one entry of a store folder that is not a folder of its own.
bool removable(const Folder& folder, const std::string& name,
               const std::unordered_set<std::string>& referenced, UniqueFd& lock) {
  if (!utf8::is_valid(name) || name.starts_with(kTempPrefix)) return false;
  if (referenced.contains(name)) return false;
  if (name.ends_with(kPartSuffix) && part_in_use(folder, name, lock)) return false;
  return true;
}

std::uint64_t sweep(const fs::path& store, const std::unordered_set<std::string>& referenced) {
  auto root = Folder::open(store);
  if (!root) return 0;
  std::uint64_t removed = 0;
  // Relative folder paths, not open folders: a wide store would otherwise hold a descriptor
  // for every folder waiting on the stack.
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string relative = std::move(stack.back());
    stack.pop_back();
    std::optional<Folder> opened;
    if (!relative.empty()) {
      auto folder = root->open_folder(relative);  // never through a link
      if (!folder) continue;
      opened.emplace(std::move(*folder));
    }
    const Folder& folder = opened ? *opened : *root;
    auto names = folder.list();
    if (!names) continue;
    for (const std::string& name : *names) {
      auto st = folder.stat(name);
      if (!st) continue;
      if (S_ISDIR(st->st_mode)) {
        stack.push_back(relative.empty() ? name : relative + "/" + name);
        continue;
      }
      UniqueFd lock;
      if (!removable(folder, name, referenced, lock)) continue;
      if (folder.remove_file(name)) ++removed;
    }
  }
  return removed;
}

std::string shown_name(const std::string& name) {
  return utf8::is_valid(name) ? name : std::string("?");
}

}  // namespace

GarbageOutcome collect_store_garbage(const fs::path& store, const fs::path& install) {
  auto folder = Folder::open(install);
  if (!folder) {
    return {0, hold(GarbageHold::Reason::InstallFolderUnlisted, {},
                    detail::os_error_text(folder.error().value()))};
  }
  auto names = folder->list();
  if (!names) {
    return {0, hold(GarbageHold::Reason::InstallFolderUnlisted, {},
                    detail::os_error_text(names.error().value()))};
  }
  std::unordered_set<std::string> referenced;
  for (const std::string& name : *names) {
    if (auto stop = gather_build(install, name, referenced)) return {0, std::move(stop)};
  }
  return {sweep(store, referenced), std::nullopt};
}

std::string garbage_hold_text(const GarbageHold& hold, const fs::path& install) {
  switch (hold.reason) {
    case GarbageHold::Reason::InstallFolderUnlisted:
      return "cannot list the install folder " + install.string() + ": " + hold.detail;
    case GarbageHold::Reason::UnfinishedBuild:
      return "build " + shown_name(hold.build) + " has an unfinished install";
    case GarbageHold::Reason::UnreadableRecord:
      return "cannot read the record of build " + shown_name(hold.build) + ": " + hold.detail;
  }
  return {};
}

std::string garbage_hold_user_text(const GarbageHold& hold, const fs::path& install) {
  switch (hold.reason) {
    case GarbageHold::Reason::InstallFolderUnlisted:
      return "Папка сборок «" + install.string() +
             "» недоступна — очистка отменена, ничего не удалено";
    case GarbageHold::Reason::UnfinishedBuild:
      return "Сборка «" + shown_name(hold.build) +
             "» установлена не до конца — очистка отменена, ничего не удалено";
    case GarbageHold::Reason::UnreadableRecord:
      return "Не удалось прочитать список файлов сборки «" + shown_name(hold.build) +
             "» — очистка отменена, ничего не удалено";
  }
  return {};
}

}  // namespace tessaron::core
