/*
 * Checks validate_manifest_path on the paths a manifest may name. Relative, slash-separated names
 * pass. Empty, absolute, backslashed or control-byte paths are refused, as are empty or dot
 * segments and anything under the client state folder, each with a sync error whose text repeats
 * the path.
 */
#include "tessaron/core/store/manifest_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::core {
namespace {

TEST(ManifestPath, AcceptsPlainRelativePaths) {
  // Names that only contain dots or begin with the reserved folder name, non-ASCII letters, and a
  // drive-like first segment all count as plain relative paths.
  for (const char* path : {"mods/a.jar", "a", ".tessaron2/x", "x/.tessaron/y", "mods/..a/b..",
                           "saves/мир/level.dat", "c:/x"}) {
    EXPECT_TRUE(validate_manifest_path(path).has_value()) << path;
  }
}

TEST(ManifestPath, RefusesUnsafePathsWithTheirTexts) {
  // In the error text, control bytes such as NUL, newline, ESC and DEL appear escaped as \xNN, and
  // the client state check ignores letter case.
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {"", "unsafe manifest path: "},
      {"/mods/a.jar", "unsafe manifest path: /mods/a.jar"},
      {"mods\\a.jar", "unsafe manifest path: mods\\a.jar"},
      {std::string("mods/a\0.jar", 11), "unsafe manifest path: mods/a\\x00.jar"},
      {"mods/a\n.jar", "unsafe manifest path: mods/a\\x0a.jar"},
      {"mods/\x1b[2Ja", "unsafe manifest path: mods/\\x1b[2Ja"},
      {"mods/\x7f", "unsafe manifest path: mods/\\x7f"},
      {"mods//a.jar", "unsafe segment in manifest path: mods//a.jar"},
      {"mods/./a.jar", "unsafe segment in manifest path: mods/./a.jar"},
      {"mods/", "unsafe segment in manifest path: mods/"},
      {"../x", "unsafe segment in manifest path: ../x"},
      {"a/../../x", "unsafe segment in manifest path: a/../../x"},
      {".tessaron", "manifest path targets client state: .tessaron"},
      {".tessaron/installed.json", "manifest path targets client state: .tessaron/installed.json"},
      {".TESSARON/installed.json", "manifest path targets client state: .TESSARON/installed.json"},
      {".TeSsArOn", "manifest path targets client state: .TeSsArOn"},
  };
  for (const auto& c : cases) {
    auto result = validate_manifest_path(c.path);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), CoreError::sync(c.text));
  }
}

}  // namespace
}  // namespace tessaron::core
