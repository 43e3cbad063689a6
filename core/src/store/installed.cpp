#include "tessaron/core/store/installed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/json_writer.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/store/manifest_path.hpp"
#include "tessaron/platform/beneath.hpp"

namespace tessaron::core {
namespace {

constexpr std::string_view kLogTarget = "tessaron_core::store";

using json::Parsed;
using json::Reader;
using json::Status;

// The outer object is level 1; anything at level 128 or deeper is refused.
constexpr std::size_t kMaxNesting = 127;

constexpr std::array<json::FieldSpec, 7> kOwnedEntryFields{{
    {"object_hash", true},
    {"class", true},
    {"placement", true},
    {"released", true},
    {"size", false},
    {"algo", false},
    {"executable", false},
}};
constexpr std::size_t kRequiredEntryFields = 4;

template <class T, class U>
Status store(Parsed<T> value, U& out) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

Status placement_from_name(Reader& reader, std::string_view name, Placement& out) {
  if (name == "Hardlink") {
    out = Placement::Hardlink;
  } else if (name == "Copy") {
    out = Placement::Copy;
  } else {
    return std::unexpected(
        reader.error("unknown variant `" + std::string(name) + "`, expected `Hardlink` or `Copy`"));
  }
  return {};
}

// "Hardlink" or "Copy", or an object with exactly one of those names whose value is null.
Status deserialize_placement(Reader& reader, Placement& out) {
  if (reader.peek() != Reader::Token::Object) {
    auto name = reader.string();
    if (!name) return std::unexpected(std::move(name.error()));
    return placement_from_name(reader, *name, out);
  }
  int members = 0;
  auto tagged = reader.map([&](std::string name) -> Status {
    if (++members > 1)
      return std::unexpected(reader.error("expected a single variant of Placement"));
    if (auto s = placement_from_name(reader, name, out); !s) return s;
    return reader.null();
  });
  if (!tagged) return tagged;
  if (members == 0) return std::unexpected(reader.error("expected a variant of Placement"));
  return {};
}

Status owned_entry_field(Reader& reader, std::size_t field, OwnedEntry& out) {
  switch (field) {
    case 0:
      return store(reader.string(), out.object_hash);
    case 1:
      return store(reader.i32(), out.file_class);
    case 2:
      return deserialize_placement(reader, out.placement);
    case 3:
      return store(reader.boolean(), out.released);
    case 4:
      return store(reader.u64(), out.size);
    case 5:
      return store(reader.i32(), out.algo);
    default:
      return store(reader.boolean(), out.executable);
  }
}

// An entry as an object of named members, or as an array of its values in field order of which
// the last two may be left out.
Status visit_owned_entry(Reader& reader, OwnedEntry& out) {
  if (reader.peek() != Reader::Token::Array) {
    return reader.record("OwnedEntry", kOwnedEntryFields,
                         [&](std::size_t field) { return owned_entry_field(reader, field, out); });
  }
  std::size_t count = 0;
  auto elements = reader.array([&]() -> Status {
    if (count == kOwnedEntryFields.size()) {
      return std::unexpected(reader.error("invalid length, expected struct OwnedEntry with " +
                                          std::to_string(kOwnedEntryFields.size()) + " elements"));
    }
    return owned_entry_field(reader, count++, out);
  });
  if (!elements) return elements;
  if (count < kRequiredEntryFields) {
    return std::unexpected(reader.error("invalid length " + std::to_string(count) +
                                        ", expected struct OwnedEntry with " +
                                        std::to_string(kOwnedEntryFields.size()) + " elements"));
  }
  return {};
}

Status deserialize_installed_map(Reader& reader, InstalledMap& out) {
  return reader.map([&](std::string path) -> Status {
    OwnedEntry entry;
    if (auto s = visit_owned_entry(reader, entry); !s) return s;
    out.insert_or_assign(std::move(path), std::move(entry));
    return {};
  });
}

void serialize_owned_entry(std::string& out, const OwnedEntry& entry) {
  out += "{\"object_hash\":";
  append_json_string(out, entry.object_hash, JsonText::Utf8);
  out += ",\"class\":" + std::to_string(entry.file_class);
  out += entry.placement == Placement::Copy ? ",\"placement\":\"Copy\""
                                            : ",\"placement\":\"Hardlink\"";
  out += entry.released ? ",\"released\":true" : ",\"released\":false";
  out += ",\"size\":" + std::to_string(entry.size);
  out += ",\"algo\":" + std::to_string(entry.algo);
  // Left out when false, so a record without the bit reads as it did before.
  if (entry.executable) out += ",\"executable\":true";
  out += '}';
}

std::string os_text(int error_number) {
  return detail::os_error_text(error_number);
}

// The state folder `state` opened beneath its build folder without following a link: the game
// can replace ".tessaron" with a link to another build's state folder, whose record this build
// must never overwrite. ELOOP when it is a link.
platform::FsResult<platform::Folder> open_state_folder(const std::filesystem::path& state) {
  auto build = platform::Folder::open(state.parent_path());
  if (!build) return std::unexpected(build.error());
  return build->open_child(state.filename().native());
}

// The record's bytes, read through its folder opened as by open_state_folder: a record read
// through a linked state folder would be another build's (or one made up), and the checks and
// removals it drives would act on this build. Only a regular file is read, never waiting on a
// FIFO.
std::optional<std::string> read_record(const std::filesystem::path& path) {
  auto state = open_state_folder(path.parent_path());
  if (!state) return std::nullopt;
  auto fd = state->open_file(path.filename().native());
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = detail::read_all(fd->get());
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Result<std::string> serialize_installed(const InstalledMap& installed) {
  std::string out;
  out.reserve(128);
  out.push_back('{');
  bool first = true;
  for (const auto& [path, entry] : installed) {
    if (!utf8::is_valid(path) || !utf8::is_valid(entry.object_hash)) {
      return fail(CoreError::sync("installed record: text is not valid UTF-8"));
    }
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, path, JsonText::Utf8);
    out.push_back(':');
    serialize_owned_entry(out, entry);
  }
  out.push_back('}');
  return out;
}

json::Parsed<InstalledMap> parse_installed_json(std::string_view bytes) {
  Reader reader(bytes);
  reader.limit_nesting(kMaxNesting);
  InstalledMap installed;
  if (auto s = deserialize_installed_map(reader, installed); !s) return std::unexpected(s.error());
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return installed;
}

InstalledMap load_installed(const std::filesystem::path& path) {
  auto text = read_record(path);
  if (!text) return {};
  auto parsed = parse_installed_json(*text);
  if (!parsed) return {};
  for (auto it = parsed->begin(); it != parsed->end();) {
    if (auto ok = validate_manifest_path(it->first); !ok) {
      log::warn(kLogTarget, "recorded path skipped", log::display("error", ok.error().display()),
                log::path("record", path));
      it = parsed->erase(it);
    } else {
      ++it;
    }
  }
  return std::move(*parsed);
}

Result<void> save_installed(const std::filesystem::path& path, const InstalledMap& installed) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(core_error_from_io(ec));
  auto text = serialize_installed(installed);
  if (!text) return fail(text.error());
  auto state = open_state_folder(path.parent_path());
  if (!state) return fail(core_error_from_io(state.error()));
  const std::string name = path.filename().native();
  const std::string temp = name + ".tmp";  // installed.json -> installed.json.tmp
  if (const int err = detail::replace_file_durably_at(state->fd(), name, temp, *text, 0644);
      err != 0) {
    return fail(core_error_from_io(std::error_code(err, std::system_category())));
  }
  return {};
}

bool is_install_unfinished(const std::filesystem::path& state) {
  struct stat st {};
  return ::stat((state / "unfinished").c_str(), &st) == 0;
}

Result<void> mark_install_unfinished(const std::filesystem::path& state) {
  auto folder = open_state_folder(state);
  if (!folder) {
    return fail(
        CoreError::sync("не отметить начало установки: " + os_text(folder.error().value())));
  }
  // Never through a link: the state folder lies where the game writes, and truncating what a
  // planted link points at would destroy a file outside the build.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  platform::UniqueFd fd(::openat(folder->fd(), "unfinished", kFlags, 0644));
  if (!fd.valid() && errno == ELOOP && ::unlinkat(folder->fd(), "unfinished", 0) == 0) {
    fd = platform::UniqueFd(::openat(folder->fd(), "unfinished", kFlags, 0644));
  }
  if (!fd.valid()) {
    return fail(CoreError::sync("не отметить начало установки: " + os_text(errno)));
  }
  return {};
}

void clear_install_unfinished(const std::filesystem::path& state) {
  if (auto folder = open_state_folder(state)) (void)folder->remove_file("unfinished");
}

std::uint32_t read_only_mode_bits(std::uint32_t current, std::uint32_t mode) {
  std::uint32_t bits = current & 07777 & ~std::uint32_t{0222};
  if ((mode & 0222) != 0) bits |= 0200;
  bits |= mode & 0111;
  return bits;
}

void set_read_only(const std::filesystem::path& path, std::uint32_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  const std::uint32_t bits = read_only_mode_bits(st.st_mode, mode);
  if (bits != (st.st_mode & 07777)) {
    ::fchmodat(AT_FDCWD, path.c_str(), bits, AT_SYMLINK_NOFOLLOW);
  }
}

}  // namespace tessaron::core
