/*
 * Checks how the record of installed files is read, written, stored and guarded.
 * parse_installed_json accepts entries as named-member objects or positional arrays and refuses
 * malformed ones, while serialize_installed writes compact text sorted by path that parses back to
 * the same map. save_installed and load_installed keep the record on disk, with load falling back
 * to an empty map. Further tests cover paths that load skips with a warning, the marker for an
 * unfinished install, and how read-only modes are computed and applied without following links.
 */
#include "tessaron/core/store/installed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tessaron/core/base/log.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One hash text shared by every entry, so cases differ only in their other fields.
const char kHash[] = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// Arguments follow the order of OwnedEntry's fields after the hash.
OwnedEntry entry(std::int32_t file_class, Placement placement, bool released, std::uint64_t size,
                 std::int32_t algo) {
  return OwnedEntry{kHash, file_class, placement, released, size, algo};
}

// Returns levels opening brackets then as many closing ones, e.g. nested(2) is "[[]]".
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(InstalledCodec, ReadsEveryAcceptedForm) {
  const std::string h = std::string("\"") + kHash + "\"";
  // An entry is an object with object_hash, class, placement and released plus optional size and
  // algo, or an array in that order with size and algo optional at the end. placement is a bare
  // name or an object whose one key is the name with a null value. Missing size and algo read as
  // 0; the largest uint64 size and the smallest int32 algo are accepted.
  struct Case {
    std::string text;
    InstalledMap expected;
  } cases[] = {
      {"{}", {}},
      {" {\n\t\"a\" : {\"object_hash\": " + h +
           ", \"class\": 2, \"placement\": \"Copy\", \"released\": true, \"size\": "
           "18446744073709551615, \"algo\": -2147483648}\r\n} ",
       {{"a", entry(2, Placement::Copy, true, 18446744073709551615u, -2147483648)}}},
      // Any member order, unknown members skipped whatever they hold, size and algo optional.
      {"{\"a\":{\"released\":false,\"extra\":{\"deep\":[1,{\"x\":null}]},\"placement\":"
       "\"Hardlink\",\"class\":1,\"object_hash\":" +
           h + "}}",
       {{"a", entry(1, Placement::Hardlink, false, 0, 0)}}},
      {"{\"a\":[" + h + ",0,\"Copy\",false]}", {{"a", entry(0, Placement::Copy, false, 0, 0)}}},
      {"{\"a\":[" + h + ",0,\"Copy\",false,7]}", {{"a", entry(0, Placement::Copy, false, 7, 0)}}},
      {"{\"a\":[" + h + ",0,{\"Copy\":null},false,7,3]}",
       {{"a", entry(0, Placement::Copy, false, 7, 3)}}},
      {"{\"a\":{\"object_hash\":" + h +
           ",\"class\":0,\"placement\":{\"Hardlink\":null},\"released\":false}}",
       {{"a", entry(0, Placement::Hardlink, false, 0, 0)}}},
      // The later of two entries for one path wins.
      {"{\"a\":[" + h + ",0,\"Copy\",false,1],\"b\":[" + h + ",0,\"Copy\",false,2],\"a\":[" + h +
           ",0,\"Copy\",false,3]}",
       {{"a", entry(0, Placement::Copy, false, 3, 0)},
        {"b", entry(0, Placement::Copy, false, 2, 0)}}},
      // 127 levels in all (the outer object and an entry count as two).
      {"{\"a\":{\"object_hash\":" + h +
           ",\"class\":0,\"placement\":\"Copy\",\"released\":false,\"x\":" + nested(125) + "}}",
       {{"a", entry(0, Placement::Copy, false, 0, 0)}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_installed_json(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << "\n" << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(InstalledCodec, RefusesMalformedRecords) {
  const std::string h = std::string("\"") + kHash + "\"";
  auto with = [&](const std::string& members) {
    return "{\"a\":{\"object_hash\":" + h + ",\"class\":0,\"released\":false," + members + "}}";
  };
  // Refused: a repeated member inside one entry (unlike a repeated path), a placement name in
  // other case, a placement object whose value is not null or that holds zero or two keys, a size
  // that is negative, fractional, in exponent form, quoted or above uint64, an algo outside int32,
  // a missing released, an array of three or seven items, released as a number, trailing content
  // or commas, a top-level array, empty text, and 1 + 1 + 126 = 128 levels.
  const std::string cases[] = {
      with("\"placement\":\"Copy\",\"placement\":\"Copy\""),
      with("\"placement\":\"copy\""),
      with("\"placement\":{\"Copy\":1}"),
      with("\"placement\":{}"),
      with("\"placement\":{\"Copy\":null,\"Hardlink\":null}"),
      with("\"placement\":\"Copy\",\"size\":-1"),
      with("\"placement\":\"Copy\",\"size\":1.5"),
      with("\"placement\":\"Copy\",\"size\":1e3"),
      with("\"placement\":\"Copy\",\"size\":\"1\""),
      with("\"placement\":\"Copy\",\"size\":18446744073709551616"),
      with("\"placement\":\"Copy\",\"algo\":2147483648"),
      with("\"placement\":\"Copy\",\"algo\":-2147483649"),
      "{\"a\":{\"object_hash\":" + h + ",\"class\":0,\"placement\":\"Copy\"}}",
      "{\"a\":[" + h + ",0,\"Copy\"]}",
      "{\"a\":[" + h + ",0,\"Copy\",false,1,0,9]}",
      "{\"a\":{\"object_hash\":" + h + ",\"class\":0,\"placement\":\"Copy\",\"released\":0}}",
      "{} {}",
      "{},",
      "{\"a\":[" + h + ",0,\"Copy\",false],}",
      "[]",
      "",
      // 128 levels.
      with("\"placement\":\"Copy\",\"x\":" + nested(126)),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_installed_json(text).has_value()) << text;
  }
}

TEST(InstalledCodec, WritesCompactTextInByteOrder) {
  InstalledMap map{
      {"b", entry(0, Placement::Hardlink, false, 0, 0)},
      {"a/x", entry(2, Placement::Copy, false, 42, 3)},
      {"a", entry(1, Placement::Copy, true, 0, 0)},
      {"q\"\\\n\x01/é", entry(0, Placement::Hardlink, false, 1, 0)},
  };
  auto text = serialize_installed(map);
  ASSERT_TRUE(text.has_value());
  const std::string e = std::string("\"object_hash\":\"") + kHash + "\"";
  EXPECT_EQ(*text, "{\"a\":{" + e +
                       ",\"class\":1,\"placement\":\"Copy\",\"released\":true,\"size\":0,\"algo\":"
                       "0},\"a/x\":{" +
                       e +
                       ",\"class\":2,\"placement\":\"Copy\",\"released\":false,\"size\":42,"
                       "\"algo\":3},\"b\":{" +
                       e +
                       ",\"class\":0,\"placement\":\"Hardlink\",\"released\":false,\"size\":0,"
                       "\"algo\":0},\"q\\\"\\\\\\n\\u0001/é\":{" +
                       e +
                       ",\"class\":0,\"placement\":\"Hardlink\",\"released\":false,\"size\":1,"
                       "\"algo\":0}}");
  // Writing then reading gives back the same map.
  EXPECT_EQ(parse_installed_json(*text), map);

  // A path that is not valid UTF-8 cannot be written.
  EXPECT_FALSE(serialize_installed({{"bad\xff", entry(0, Placement::Copy, false, 0, 0)}}));
}

TEST(InstalledRecord, SavesDurablyAndLoadsLeniently) {
  TempDir dir;
  const fs::path record = dir.path() / "build/.tessaron/installed.json";
  // A record that does not exist loads as an empty map.
  EXPECT_TRUE(load_installed(record).empty());

  InstalledMap map{{"mods/a.jar", entry(0, Placement::Hardlink, false, 5, 0)}};
  // Neither build nor .tessaron exists yet, so saving creates the folders.
  ASSERT_TRUE(save_installed(record, map).has_value());
  EXPECT_EQ(load_installed(record), map);
  // No .tmp file beside the record may remain after a save.
  EXPECT_FALSE(fs::exists(record.string() + ".tmp"));
  map["mods/b.jar"] = entry(1, Placement::Copy, true, 0, 0);
  ASSERT_TRUE(save_installed(record, map).has_value());
  EXPECT_EQ(load_installed(record), map);

  write_file(record, "{\"a\":[\"x\",0,\"Copy\",false]},");
  // Unreadable text, here a trailing comma, also loads as empty rather than failing.
  EXPECT_TRUE(load_installed(record).empty());

  // A record in a folder that a plain file blocks cannot be saved.
  write_file(dir.path() / "blocked", "x");
  auto blocked = save_installed(dir.path() / "blocked/installed.json", map);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), CoreError::Kind::Io);
}

TEST(InstalledRecord, ForgedRecordedPathsAreSkippedWithAWarning) {
  TempDir dir;
  const fs::path record = dir.path() / "installed.json";
  // Of four recorded paths, a parent-climbing one, an absolute one and one under an upper-case
  // spelling of the state folder are dropped; only ok/file is kept.
  write_file(record, std::string("{\"../../.bashrc\":[\"") + kHash +
                         "\",0,\"Copy\",false],\"/etc/passwd\":[\"" + kHash +
                         "\",0,\"Copy\",false],\".TESSARON/installed.json\":[\"" + kHash +
                         "\",0,\"Copy\",false],\"ok/file\":[\"" + kHash + "\",0,\"Copy\",false]}");
  // Captures log records for this scope, so the warnings can be counted.
  log::CaptureScope capture;
  const InstalledMap loaded = load_installed(record);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded.contains("ok/file"));
  int warnings = 0;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::Warn && r.message == "recorded path skipped") ++warnings;
  }
  // One warning per skipped path.
  EXPECT_EQ(warnings, 3);
}

TEST(InstallMarker, MarksTestsAndClears) {
  TempDir dir;
  const fs::path state = dir.path() / ".tessaron";
  fs::create_directories(state);
  EXPECT_FALSE(is_install_unfinished(state));
  // Marking creates the entry unfinished inside the state folder.
  ASSERT_TRUE(mark_install_unfinished(state).has_value());
  EXPECT_TRUE(is_install_unfinished(state));
  clear_install_unfinished(state);
  EXPECT_FALSE(is_install_unfinished(state));
  clear_install_unfinished(state);  // absent: ignored

  // Any entry named unfinished counts as a mark, even a directory.
  fs::create_directory(state / "unfinished");
  EXPECT_TRUE(is_install_unfinished(state));

  auto missing = mark_install_unfinished(dir.path() / "nowhere");
  ASSERT_FALSE(missing.has_value());
  // Marking in a folder that does not exist fails with a Sync error.
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Sync);
  // The message starts with a fixed prefix followed by the cause.
  EXPECT_TRUE(missing.error().text().starts_with("не отметить начало установки: "));
}

TEST(InstallMarker, APlantedLinkIsReplacedNotTruncatedThrough) {
  TempDir dir;
  write_file(dir.path() / "victim", "precious");
  const fs::path state = dir.path() / ".tessaron";
  fs::create_directories(state);
  fs::create_symlink(dir.path() / "victim", state / "unfinished");
  // Marking over a symlink must not write through it: the victim keeps its content and the link is
  // replaced by a regular file.
  ASSERT_TRUE(mark_install_unfinished(state).has_value());
  EXPECT_EQ(read_file(dir.path() / "victim"), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state / "unfinished")));
}

fs::perms perms_of(const fs::path& p) {
  return fs::status(p).permissions();
}

TEST(ReadOnly, WriteBitsFollowTheModeAndExecuteBitsAreOnlyAdded) {
  struct Case {
    std::uint32_t current, mode, expected;
  } cases[] = {
      {0644, 0444, 0444}, {0644, 0555, 0555}, {0444, 0644, 0644}, {0555, 0644, 0755},
      {0555, 0444, 0555}, {0755, 0444, 0555}, {0600, 0444, 0400}, {0444, 0755, 0755},
  };
  // read_only_mode_bits takes write bits from mode, keeps the current read bits in every case
  // here, and ORs the execute bits of both: 0555 with 0644 gives 0755, and 0600 with 0444 gives
  // 0400.
  for (const auto& c : cases) {
    EXPECT_EQ(read_only_mode_bits(c.current, c.mode), c.expected)
        << std::oct << c.current << " " << c.mode;
  }

  TempDir dir;
  const fs::path object = dir.path() / "object";
  write_file(object, "x");
  fs::permissions(object, fs::perms(0444));
  set_read_only(object, 0644);
  // On a real file, 0444 with 0644 gives 0644.
  EXPECT_EQ(perms_of(object), fs::perms(0644));
  set_read_only(dir.path() / "missing", 0644);  // nothing happens, nothing is reported

  // Two builds share one object through hard links: one needs it executable, the other uses it
  // as a plain file. The second must not take the execute bit from the first build's program.
  set_read_only(object, 0555);
  fs::create_hard_link(object, dir.path() / "build-1-program");
  // The object and build-1-program are one inode, so execute bits set for the first build survive:
  // 0555 with 0444 stays 0555.
  set_read_only(object, 0444);
  EXPECT_EQ(perms_of(dir.path() / "build-1-program"), fs::perms(0555));

  // A link is never followed.
  write_file(dir.path() / "victim", "v");
  fs::permissions(dir.path() / "victim", fs::perms(0644));
  fs::create_symlink(dir.path() / "victim", dir.path() / "link");
  set_read_only(dir.path() / "link", 0444);
  // set_read_only on the link leaves the target's 0644 as it was.
  EXPECT_EQ(perms_of(dir.path() / "victim"), fs::perms(0644));
}

}  // namespace
}  // namespace tessaron::core
