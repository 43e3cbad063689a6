// Gzip-compressed tar archives for the self-update's bundle unpacking: well-formed bundles and
// hostile ones (an entry "../x", an absolute entry, a link out of the bundle, a hard link to
// outside, a FIFO, two ".app" folders). Header-only: the test links libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron::testing {

struct TarEntry {
  enum class Type : std::uint8_t { File, Folder, Symlink, Hardlink, Fifo };
  Type type = Type::File;
  std::string path;
  std::string content = {};      // File
  std::string link_target = {};  // Symlink, Hardlink
  unsigned mode = 0755;
};

inline TarEntry tar_file(std::string path, std::string content, unsigned mode = 0755) {
  return {TarEntry::Type::File, std::move(path), std::move(content), {}, mode};
}
inline TarEntry tar_folder(std::string path) {
  return {TarEntry::Type::Folder, std::move(path), {}, {}, 0755};
}
inline TarEntry tar_symlink(std::string path, std::string target) {
  return {TarEntry::Type::Symlink, std::move(path), {}, std::move(target), 0777};
}
inline TarEntry tar_hardlink(std::string path, std::string target) {
  return {TarEntry::Type::Hardlink, std::move(path), {}, std::move(target), 0644};
}
inline TarEntry tar_fifo(std::string path) {
  return {TarEntry::Type::Fifo, std::move(path), {}, {}, 0644};
}

// The entries, in order, as a gzip-compressed (pax) tar archive. Paths are stored as given.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // An in-memory archive needs its final size up front; these fixtures are small.
  std::string buffer(std::size_t{4} << 20, '\0');
  size_t used = 0;
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::runtime_error("tar.gz: cannot open the archive");
  }
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case TarEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Type::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link_target.c_str());
        break;
      case TarEntry::Type::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link_target.c_str());
        break;
      case TarEntry::Type::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.type == TarEntry::Type::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

// A bundle "Name.app" with its program Contents/MacOS/<program>.
inline std::string app_bundle_tar_gz(const std::string& name, const std::string& program,
                                     const std::string& content) {
  return make_tar_gz({tar_folder(name + ".app"), tar_folder(name + ".app/Contents"),
                      tar_folder(name + ".app/Contents/MacOS"),
                      tar_file(name + ".app/Contents/MacOS/" + program, content)});
}

}  // namespace tessaron::testing
