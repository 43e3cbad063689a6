/*
 * Reads a build's launch profile from JSON given either as an object with the fifteen keys of
 * kFields or as an array holding the same fifteen values in that order. Both forms go through
 * read_field, which maps a field's position in kFields to a LaunchProfile member, so the case
 * numbers and the table order must stay in step. read_launch_profile adds the file read, a UTF-8
 * check and the rule that platformKey is a plain folder name.
 */
#include "tessaron/core/launch/launch_profile.hpp"

#include <array>
#include <functional>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/json_reader.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/state/build_paths.hpp"

namespace tessaron::core {
namespace {

using json::FieldSpec;
using json::Reader;
using json::Status;

// Appears in length errors and names the record for the object form.
constexpr std::string_view kRecordName = "LaunchProfile";

// Declaration order; ten keys are required, the other five have defaults.
constexpr std::array<FieldSpec, 15> kFields{{
    {"mainClass", true},
    {"javaComponent", true},
    {"javaMajor", true},
    {"os", true},
    {"arch", true},
    {"platformKey", true},
    {"javaBin", false},
    {"versionId", false},
    {"assetIndex", true},
    {"clientJar", true},
    {"classpath", true},
    {"natives", false},
    {"jvmArgs", false},
    {"gameArgs", false},
    {"runtime", true},
}};

Status read_text(Reader& reader, std::string& out) {
  auto text = reader.string();
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::move(*text);
  return {};
}

// Clears out first, so the list holds only this array's strings even if the field was filled
// before.
Status read_texts(Reader& reader, std::vector<std::string>& out) {
  out.clear();
  return reader.array([&]() -> Status {
    auto text = reader.string();
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
    return {};
  });
}

// index is the field's position in kFields; every index from 14 upward reads runtime.
Status read_field(Reader& reader, LaunchProfile& p, std::size_t index) {
  switch (index) {
    case 0:
      return read_text(reader, p.main_class);
    case 1:
      return read_text(reader, p.java_component);
    // javaMajor is the only numeric field and is read through reader.i32.
    case 2: {
      auto major = reader.i32();
      if (!major) return std::unexpected(std::move(major.error()));
      p.java_major = *major;
      return {};
    }
    case 3:
      return read_text(reader, p.os);
    case 4:
      return read_text(reader, p.arch);
    case 5:
      return read_text(reader, p.platform_key);
    case 6:
      return read_text(reader, p.java_bin);
    case 7:
      return read_text(reader, p.version_id);
    case 8:
      return read_text(reader, p.asset_index);
    case 9:
      return read_text(reader, p.client_jar);
    case 10:
      return read_texts(reader, p.classpath);
    case 11:
      return read_texts(reader, p.natives);
    case 12:
      return read_texts(reader, p.jvm_args);
    case 13:
      return read_texts(reader, p.game_args);
    default:
      return read_text(reader, p.runtime);
  }
}

std::string length_error(const Reader& reader, std::size_t found) {
  return reader.error("invalid length " + std::to_string(found) + ", expected struct " +
                      std::string(kRecordName) + " with " + std::to_string(kFields.size()) +
                      " elements");
}

// The array form: exactly the 15 values, defaults never apply.
Status read_sequence(Reader& reader, LaunchProfile& profile) {
  std::size_t count = 0;
  auto status = reader.array([&]() -> Status {
    // A sixteenth value is skipped and counted, so an array of 16 reports "invalid length 16".
    if (count == kFields.size()) {
      // Read the surplus value so that the count names every element.
      if (auto skipped = reader.skip(); !skipped) return skipped;
      ++count;
      return std::unexpected(length_error(reader, count));
    }
    return read_field(reader, profile, count++);
  });
  if (!status) return status;
  // Too few values, for example 14, fail here after the array has closed.
  if (count != kFields.size()) return std::unexpected(length_error(reader, count));
  return {};
}

}  // namespace

std::expected<LaunchProfile, std::string> parse_launch_profile(std::string_view text) {
  return json::read_document<LaunchProfile>(
      text, [](Reader& reader) -> json::Parsed<LaunchProfile> {
        LaunchProfile profile;
        // The first token decides the form: an array is read by position, and anything else goes
        // to the object reader.
        Status status = reader.peek() == Reader::Token::Array
                            ? read_sequence(reader, profile)
                            : reader.record(kRecordName, kFields, [&](std::size_t i) {
                                return read_field(reader, profile, i);
                              });
        if (!status) return std::unexpected(std::move(status.error()));
        return profile;
      });
}

Result<LaunchProfile> read_launch_profile(const std::filesystem::path& path) {
  auto text = detail::read_whole_file(path);
  if (!text) return fail(CoreError::launch("read profile: " + text.error()));
  // The whole file must be valid UTF-8 before parsing starts.
  if (!utf8::is_valid(*text)) {
    return fail(CoreError::launch("read profile: stream did not contain valid UTF-8"));
  }
  auto profile = parse_launch_profile(*text);
  if (!profile) return fail(CoreError::launch("parse profile: " + profile.error()));
  // The key names the natives folder that every launch removes with all it holds, and the
  // fallback runtime folder: one plain name, never a way out of the build's folders.
  if (!is_plain_folder_name(profile->platform_key)) {
    return fail(CoreError::launch("parse profile: platformKey is not a plain folder name: " +
                                  debug_quote(profile->platform_key)));
  }
  return std::move(*profile);
}

}  // namespace tessaron::core
