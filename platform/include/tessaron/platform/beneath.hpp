// Files beneath one folder, reached without following any link.
//
// A `Folder` is an open descriptor of a folder that has been checked: every path handed to it
// is relative, made of plain components (no empty component, no "." or ".."), and resolved
// beneath it without following a symbolic link at any step (openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk of O_DIRECTORY | O_NOFOLLOW folder
// descriptors). Files are then created, linked, renamed, examined and removed relative to the
// descriptor of their checked parent folder, so that a link planted along the way, or swapped in
// after a check, is never written through.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessaron::platform {

template <class T>
using FsResult = std::expected<T, std::error_code>;

// The error value of a failed system call: errno as a system error code.
std::unexpected<std::error_code> errno_error(int error_number);

// A descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; the errno value of a failed close, else 0.
  int reset();

 private:
  int fd_ = -1;
};

// The plain components of a relative path ("a/b/c" -> a, b, c); EINVAL for an absolute or empty
// path, an empty component (two slashes, a slash at the end), "." or "..".
FsResult<std::vector<std::string>> relative_components(std::string_view relative);

// Why a folder walk that creates missing folders stopped, and at which component (0-based).
struct WalkFault {
  enum class Kind : std::uint8_t {
    Link,          // the component is a symbolic link
    NotAFolder,    // the component is something other than a folder
    CreateFailed,  // the component was missing and could not be created
    OpenFailed,    // the component is a folder that could not be opened
  };
  Kind kind;
  std::size_t component;
  std::error_code error;
};

class Folder {
 public:
  // Opens `path` as a folder. Links within `path` itself are followed: it is the root chosen by
  // the caller, and everything below it is reached through the checked descriptor.
  static FsResult<Folder> open(const std::filesystem::path& path);

  // The folder at `relative` beneath this one; ELOOP when a component is a link, ENOTDIR when
  // one is not a folder.
  FsResult<Folder> open_folder(std::string_view relative) const;
  // The folder named `name` directly inside this one; ELOOP when it is a link.
  FsResult<Folder> open_child(std::string_view name) const;

  // The metadata of `name` inside this folder, without following a link.
  FsResult<struct stat> stat(std::string_view name) const;
  // The metadata of this folder itself.
  FsResult<struct stat> stat_self() const;

  // Creates the file `name` for writing; fails with EEXIST when anything is there already
  // (a link included, which is never followed).
  FsResult<UniqueFd> create_file(std::string_view name, mode_t mode) const;
  // Opens the file `name` for reading (never blocking on a FIFO); ELOOP when it is a link.
  FsResult<UniqueFd> open_file(std::string_view name) const;
  // Makes `name` a new hard link to `source_name` of `source_folder` (a link at the source is
  // not followed).
  FsResult<void> link_from(const Folder& source_folder, std::string_view source_name,
                           std::string_view name) const;
  // Renames `from` over `to`, both inside this folder.
  FsResult<void> rename(std::string_view from, std::string_view to) const;
  // Removes the file (or link) `name`; a folder is refused with EISDIR.
  FsResult<void> remove_file(std::string_view name) const;
  // Sets the permission bits of `name`; a link is refused, never followed.
  FsResult<void> set_mode(std::string_view name, mode_t mode) const;
  // The names in this folder, "." and ".." left out.
  FsResult<std::vector<std::string>> list() const;
  // The same names, each with the inode number the listing gives for it.
  struct Entry {
    std::string name;
    ino_t inode;
  };
  FsResult<std::vector<Entry>> entries() const;

  // A second descriptor of this folder.
  FsResult<Folder> duplicate() const;

  int fd() const { return fd_.get(); }

 private:
  friend std::expected<Folder, WalkFault> make_folders(const Folder&,
                                                       const std::vector<std::string>&, mode_t);
  explicit Folder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The folder that holds the last component of `relative` (resolved as by open_folder) and that
// component's name.
struct ParentAndName {
  Folder folder;
  std::string name;
};
FsResult<ParentAndName> open_parent(const Folder& root, std::string_view relative);

// Walks `components` down from `root` one at a time, creating each missing folder with `mode`,
// and answers the descriptor of the last one (root itself when there are none). Components are
// taken as given; the caller has checked them with relative_components.
std::expected<Folder, WalkFault> make_folders(const Folder& root,
                                              const std::vector<std::string>& components,
                                              mode_t mode);

// Copies everything from the current offset of `from` to `to`: copy_file_range (no copying
// through user space, a reflink or server-side copy where the file system has one), else
// read and write. Answers the number of bytes copied.
FsResult<std::uint64_t> copy_contents(int from, int to);

// Tests only: resolve by the component walk even where the kernel has openat2.
void force_component_walk(bool on);

}  // namespace tessaron::platform
