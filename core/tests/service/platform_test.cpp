// The platform key, the agent's jar, the Java executable of a build and the nearest existing
// folder, against real files in a temporary folder.
#include "tessaron/core/service/platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;

// Owns a uniquely named folder under the system temp path and deletes it, with everything in it,
// when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tessaron-platform-XXXXXX").string();
    // mkdtemp creates the folder and rewrites the XXXXXX of the buffer in place, which is why
    // pattern.data() is passed and not a copy.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing inside a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Missing parent folders are created first. The single byte makes a real regular file, not just a
// path.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(Platform, KeysAndNames) {
  // Numbers without a key, such as 0, 9 and −1, give nullopt instead of an error.
  EXPECT_EQ(platform_key(1), "windows-x64");
  EXPECT_EQ(platform_key(7), "mac-os-arm64");
  EXPECT_EQ(platform_key(4), "linux");
  EXPECT_EQ(platform_key(8), "linux-arm64");
  EXPECT_EQ(platform_key(0), std::nullopt);
  EXPECT_EQ(platform_key(9), std::nullopt);
  EXPECT_EQ(platform_key(-1), std::nullopt);
  EXPECT_EQ(platform_name(4), "PLATFORM_LINUX");
  EXPECT_EQ(platform_name(0), std::nullopt);
  // This expects the test to run on Linux.
  EXPECT_EQ(current_platform(), Platform::PLATFORM_LINUX);
  EXPECT_EQ(platform_name(static_cast<std::int32_t>(current_platform())), "PLATFORM_LINUX");
}

TEST(Platform, AuthlibJarInTheBuildWins) {
  TempDir dir;
  const auto build = dir.path() / "build";
  const auto launcher_jar = dir.path() / "authlib-injector.jar";
  touch(launcher_jar);
  touch(build / "authlib-injector.jar");
  // When both jars exist, the one inside the build is chosen.
  EXPECT_EQ(resolve_authlib_jar(build, launcher_jar).value(), build / "authlib-injector.jar");

  // A folder of that name in the build does not count.
  const auto other = dir.path() / "other";
  // A folder named like the jar is not accepted, so the lookup falls back to the launcher's jar.
  fs::create_directories(other / "authlib-injector.jar");
  EXPECT_EQ(resolve_authlib_jar(other, launcher_jar).value(), launcher_jar);

  // With neither jar present, the result is a launch error whose text tells the user to add the
  // jar to the build.
  auto missing = resolve_authlib_jar(other, dir.path() / "nothing.jar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            CoreError::launch("в сборке нет authlib-injector.jar — без него игра не сможет войти "
                              "на сервер; положите его в сборку и опубликуйте её заново"));
}

TEST(Platform, JavaBinaryPath) {
  const fs::path build = "/games/duskrpg";
  struct Case {
    const char* java_bin;
    const char* platform_key;
    fs::path expected;
  };
  // A usable java_bin is kept relative to the build and normalised. A '..' anywhere, even one that
  // cancels out, makes a case fall back, and so does a backslash, an empty value, '.' or '/'. The
  // fallback is runtime/<key>/bin/javaw.exe for the exact key windows-x64, and bin/java for any
  // other key, which is why "Windows-x64" gets java.
  const Case cases[] = {
      {"runtime/java-17/bin/javaw.exe", "windows-x64", build / "runtime/java-17/bin/javaw.exe"},
      {"bin//./java", "linux", build / "bin/java"},
      {"../jre/bin/java", "windows-x64", build / "runtime/windows-x64/bin/javaw.exe"},
      {"bin\\java", "windows-x64", build / "runtime/windows-x64/bin/javaw.exe"},
      {".", "linux", build / "runtime/linux/bin/java"},
      {"/", "linux", build / "runtime/linux/bin/java"},
      {"", "linux", build / "runtime/linux/bin/java"},
      {"jre/../bin/java", "linux", build / "runtime/linux/bin/java"},
      {"", "Windows-x64", build / "runtime/Windows-x64/bin/java"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(java_binary_path(build, c.java_bin, c.platform_key), c.expected) << c.java_bin;
  }
}

TEST(Platform, NearestExistingAncestor) {
  TempDir dir;
  // An existing folder answers for itself. A missing path climbs to its nearest existing parent.
  EXPECT_EQ(nearest_existing_ancestor(dir.path()), dir.path());
  EXPECT_EQ(nearest_existing_ancestor(dir.path() / "a" / "b"), dir.path());
  touch(dir.path() / "file");
  // A path below a regular file cannot be queried; its parent answers.
  EXPECT_EQ(nearest_existing_ancestor(dir.path() / "file" / "x"), dir.path() / "file");
  // A relative path whose parts are all missing gives nullopt instead of the current folder.
  EXPECT_EQ(nearest_existing_ancestor("relative-path-that-does-not-exist/x"), std::nullopt);
}

}  // namespace
}  // namespace tessaron::core
