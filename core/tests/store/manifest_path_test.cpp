#include "tessaron/core/store/manifest_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::core {
namespace {

TEST(ManifestPath, AcceptsPlainRelativePathsAndRefusesEachUnsafeFormWithItsText) {
  for (std::string_view ok : {"mods/a.jar", "config", "a/b/c.txt", ".tessaron-cas/x", "x/.tessaron",
                              "C:/x", "a..b/c", "..a", "ü/ß.jar"}) {
    EXPECT_TRUE(validate_manifest_path(ok)) << ok;
  }
  struct Case {
    std::string path;
    std::string text;
  };
  const Case refused[] = {
      {"", "unsafe manifest path: "},
      {"/etc/passwd", "unsafe manifest path: /etc/passwd"},
      {"mods\\a.jar", "unsafe manifest path: mods\\a.jar"},
      {std::string("mods/a\0.jar", 11), "unsafe manifest path: " + std::string("mods/a\0.jar", 11)},
      {"mods/a\n.jar", "unsafe manifest path: mods/a\n.jar"},
      {"mods/a\x7f", "unsafe manifest path: mods/a\x7f"},
      {"mods//a.jar", "unsafe segment in manifest path: mods//a.jar"},
      {"mods/", "unsafe segment in manifest path: mods/"},
      {"./a", "unsafe segment in manifest path: ./a"},
      {"a/../../b", "unsafe segment in manifest path: a/../../b"},
      {"..", "unsafe segment in manifest path: .."},
      // The earlier test decides: a backslash wins over a bad segment.
      {"../a\\b", "unsafe manifest path: ../a\\b"},
      {".tessaron", "manifest path targets client state: .tessaron"},
      {".tessaron/installed.json", "manifest path targets client state: .tessaron/installed.json"},
      {".TESSARON/unfinished", "manifest path targets client state: .TESSARON/unfinished"},
      {".Tessaron", "manifest path targets client state: .Tessaron"},
  };
  for (const auto& c : refused) {
    auto result = validate_manifest_path(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), CoreError::sync(c.text));
  }
}

}  // namespace
}  // namespace tessaron::core
