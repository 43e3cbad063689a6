// Small POSIX file helpers shared by the configuration readers and the settings writer. Errors
// come back as the system's message in the form "<message> (os error <n>)".
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaron::core::detail {

std::string os_error_text(int error_number);

// Reads exactly `size` bytes into `buffer`, retrying short reads; false on error or early end.
bool read_exact(int fd, char* buffer, std::size_t size);
// Writes all of `data`, retrying short writes; the errno value on failure, else 0.
int write_all(int fd, std::string_view data);

// Writes `data` into `temp` (a leftover removed first, then created exclusively with `mode`),
// flushes it to the disk, renames it over `target` and flushes the folder so that the rename
// survives a power cut. Answers 0 or the errno value; `target` is untouched on failure, and
// `temp` is removed when writing it failed (it stays when only the rename failed).
int replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                         std::string_view data, unsigned mode);
// The same inside the open folder `folder` (descriptor), `name` and `temp` plain names in it:
// nothing on the way is resolved again, so a link swapped in for the folder is never followed.
int replace_file_durably_at(int folder, const std::string& name, const std::string& temp,
                            std::string_view data, unsigned mode);

// Flushes the folder that holds `path` ("." for a plain name), so that a rename or a new name
// there survives a power cut. Best effort: it comes after the names are in place, when a failure
// can no longer be undone and only weakens their durability.
void flush_folder_of(const std::filesystem::path& path);

// The whole content of a file, or the system's message.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);
// The rest of the open file `fd`, retrying interrupted reads; the errno value on failure.
std::expected<std::string, int> read_all(int fd);

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; the errno value of a failed close, else 0.
  int reset();

 private:
  int fd_;
};

}  // namespace tessaron::core::detail
