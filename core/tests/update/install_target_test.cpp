/*
 * Tests classify_install_target, which takes an optional APPIMAGE value, an executable path and an
 * environment lookup, and returns the install target: a plain executable, an app bundle or an
 * AppImage that may be replaced, or a managed install with a reason. It also tests
 * update_staging_dir, which places the staging folder beside the target. The environment is always
 * supplied through env_of, so the real process environment never affects a case. The first test
 * uses paths that do not exist, so their text is matched as written; the later tests create real
 * files and a symlink in a temporary directory, so canonical paths take part.
 */
#include "tessaron/core/update/install_target.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using Kind = InstallTarget::Kind;

// Builds an EnvLookup over a fixed map: a name missing from the map gives nullopt, an unset
// variable, while a name mapped to an empty string stays distinct from unset.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Paths that do not exist keep their text: the rules then test exactly these fixtures.
TEST(InstallTargetTest, RulesOnTheExecutablePath) {
  // Each case pairs an executable path and environment with the exact InstallTarget expected,
  // including the reason text of a managed target.
  struct Case {
    std::string exe;
    std::map<std::string, std::string> env;
    InstallTarget expected;
  };
  // Matching against ProgramFiles ignores case, including the non-ASCII letter in the D: drive
  // case. It also catches sibling folders such as (x86) and Extra whose names only begin with the
  // variable's value. An empty ProgramFiles is skipped while ProgramFiles(x86) still applies, and
  // the rule holds even for a Unix path when the variable names its parent.
  const std::map<std::string, std::string> pf = {{"ProgramFiles", "C:\\Program Files"}};
  // Each Unix package root gives its own reason. A path component named AppTranslocation makes the
  // target managed even under Program Files. A bundle is the innermost component ending in
  // lowercase .app with a non-empty stem, whether the executable lies inside it or is the bundle
  // path itself; Game.APP and a bare .app stay plain executables.
  const Case cases[] = {
      {"C:\\Games\\Launcher\\launcher.exe", pf,
       InstallTarget::executable("C:\\Games\\Launcher\\launcher.exe")},
      {"C:\\Program Files (x86)\\X\\launcher.exe", pf,
       InstallTarget::managed("installed for all users")},
      {"C:\\Program Files Extra\\X\\launcher.exe", pf,
       InstallTarget::managed("installed for all users")},
      {"c:\\PROGRAM FILES\\X\\launcher.exe", pf, InstallTarget::managed("installed for all users")},
      {"C:\\Programme\\X\\launcher.exe",
       {{"ProgramFiles", ""}, {"ProgramFiles(x86)", "C:\\PROGRAMME"}},
       InstallTarget::managed("installed for all users")},
      {"D:\\ÜBER\\launcher.exe",
       {{"ProgramFiles", "d:\\über"}},
       InstallTarget::managed("installed for all users")},
      {"/usr/lib/x.app/tessaron", {}, InstallTarget::managed("installed under /usr/")},
      {"/opt/tessaron/tessaron", {}, InstallTarget::managed("installed under /opt/")},
      {"/nix/store/abc/bin/tessaron", {}, InstallTarget::managed("installed under /nix/store/")},
      {"/snap/tessaron/1/tessaron", {}, InstallTarget::managed("installed under /snap/")},
      {"/var/lib/flatpak/app/t", {}, InstallTarget::managed("installed under /var/lib/flatpak/")},
      {"/usr/x/AppTranslocation/y/T.app/Contents/MacOS/t", pf,
       InstallTarget::managed("app translocation")},
      {"C:\\Program Files\\AppTranslocation\\t.exe", pf,
       InstallTarget::managed("app translocation")},
      {"/Users/p/Tessaron.app/Contents/MacOS/tessaron",
       {},
       InstallTarget::app_bundle("/Users/p/Tessaron.app")},
      {"/Users/p/Outer.app/Inner.app/Contents/MacOS/t",
       {},
       InstallTarget::app_bundle("/Users/p/Outer.app/Inner.app")},
      {"/Users/p/tessaron.app", {}, InstallTarget::app_bundle("/Users/p/tessaron.app")},
      {"/Users/p/Game.APP/Contents/MacOS/t",
       {},
       InstallTarget::executable("/Users/p/Game.APP/Contents/MacOS/t")},
      {"/Users/p/.app/Contents/MacOS/t",
       {},
       InstallTarget::executable("/Users/p/.app/Contents/MacOS/t")},
      {"/home/p/games/tessaron",
       {{"ProgramFiles", "/home/p"}},
       InstallTarget::managed("installed for all users")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_install_target(std::nullopt, fs::path(c.exe), env_of(c.env)), c.expected)
        << c.exe;
  }
  // With no executable path at all, the target is managed with its own reason.
  EXPECT_EQ(classify_install_target(std::nullopt, std::nullopt, env_of({})),
            InstallTarget::managed("unknown executable path"));
}

TEST(InstallTargetTest, TheCanonicalPathDecides) {
  testing::TempDir temp;
  const fs::path real = temp.path() / "real" / "tessaron";
  testing::write_file(real, "x");
  // The symlink gives the passed path a Link.app component, while its real path has none. The
  // expected executable holds the canonical path, not the path as passed, so symlinks are resolved
  // before the rules are applied.
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "Link.app");
  // The link's name would make a bundle; its final path does not.
  EXPECT_EQ(
      classify_install_target(std::nullopt, temp.path() / "Link.app" / "tessaron", env_of({})),
      InstallTarget::executable(fs::canonical(real)));
}

// APPIMAGE is inherited by whatever an AppImage application starts: it counts only for the
// AppImage whose mount we run from.
TEST(InstallTargetTest, AppImageOnlyWhenItDescribesUs) {
  // Real files are needed here: the image, a mount tree with the executable inside it, an
  // unrelated copy, and a copy under a folder that one case names as Program Files.
  testing::TempDir temp;
  const fs::path image = temp.path() / "Tessaron.AppImage";
  testing::write_file(image, "image");
  const fs::path mount = temp.path() / "mount";
  const fs::path inside = mount / "usr" / "bin" / "tessaron";
  testing::write_file(inside, "x");
  const fs::path elsewhere = temp.path() / "plain" / "tessaron";
  testing::write_file(elsewhere, "x");
  const fs::path pf_copy = temp.path() / "pf" / "tessaron";
  testing::write_file(pf_copy, "x");

  struct Case {
    std::string name;
    std::optional<std::string> appimage;
    fs::path exe;
    std::map<std::string, std::string> env;
    InstallTarget expected;
  };
  // APPIMAGE counts only when it is an absolute path to an existing file, not a folder, and the
  // executable lies inside APPDIR; in that case it wins even over Program Files. In every other
  // case the classification falls back to the usual rules on the canonical executable path.
  const Case cases[] = {
      {"ours",
       image.string(),
       inside,
       {{"APPDIR", mount.string()}},
       InstallTarget::app_image(image)},
      {"ours, even under Program Files",
       image.string(),
       inside,
       {{"APPDIR", mount.string()}, {"ProgramFiles", mount.string()}},
       InstallTarget::app_image(image)},
      {"another application's",
       image.string(),
       elsewhere,
       {{"APPDIR", mount.string()}},
       InstallTarget::executable(fs::canonical(elsewhere))},
      {"no APPDIR", image.string(), inside, {}, InstallTarget::executable(fs::canonical(inside))},
      {"empty",
       std::string(),
       inside,
       {{"APPDIR", mount.string()}},
       InstallTarget::executable(fs::canonical(inside))},
      {"relative",
       "Tessaron.AppImage",
       inside,
       {{"APPDIR", mount.string()}},
       InstallTarget::executable(fs::canonical(inside))},
      {"missing file",
       (temp.path() / "gone.AppImage").string(),
       inside,
       {{"APPDIR", mount.string()}},
       InstallTarget::executable(fs::canonical(inside))},
      {"a folder",
       mount.string(),
       inside,
       {{"APPDIR", mount.string()}},
       InstallTarget::executable(fs::canonical(inside))},
      {"another's, and we sit under Program Files",
       image.string(),
       pf_copy,
       {{"APPDIR", mount.string()}, {"ProgramFiles", (temp.path() / "pf").string()}},
       InstallTarget::managed("installed for all users")},
      // A sibling whose name only begins like the mount is not inside it.
      {"a mount's name prefix",
       image.string(),
       inside,
       {{"APPDIR", (temp.path() / "mou").string()}},
       InstallTarget::executable(fs::canonical(inside))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_install_target(c.appimage, c.exe, env_of(c.env)), c.expected) << c.name;
  }
}

// The staging folder is the fixed name placed in the target's parent, whether the target is an
// executable or a bundle. An empty target, the root, or a bare name with no parent falls back to
// the current directory.
TEST(InstallTargetTest, StagingFolderBesideTheTarget) {
  EXPECT_EQ(update_staging_dir("/home/p/games/tessaron"),
            fs::path("/home/p/games/.tessaron-update"));
  EXPECT_EQ(update_staging_dir("/home/p/T.app"), fs::path("/home/p/.tessaron-update"));
  EXPECT_EQ(update_staging_dir(""), fs::path("./.tessaron-update"));
  EXPECT_EQ(update_staging_dir("/"), fs::path("./.tessaron-update"));
  EXPECT_EQ(update_staging_dir("tessaron"), fs::path("./.tessaron-update"));
}

}  // namespace
}  // namespace tessaron::core
