/*
 * Checks how roaming_data_dir chooses between XDG_DATA_HOME and HOME, with EnvGuard putting the
 * variables back after each case. Also checks that executable_path names the test binary.
 */
#include "tessaron/platform/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tessaron::platform {
namespace {

// Sets or unsets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  // A null value unsets the variable; the old value is saved first, with nullopt standing for an
  // unset one.
  void set(const char* name, const char* value) {
    remember(name);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RoamingDataDir, FollowsXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  // An empty or relative XDG_DATA_HOME is skipped in favour of HOME/.local/share, and without an
  // absolute HOME there is no answer.
  const Case cases[] = {
      {"/data/x", "/home/u", "/data/x"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"relative/x", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "relative", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto got = roaming_data_dir();
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->string(), *c.expected);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

TEST(ExecutablePath, NamesThisTestProgram) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  // Holds only while the test binary keeps this file name.
  EXPECT_EQ(exe->filename().string(), "tessaron_platform_tests");
}

}  // namespace
}  // namespace tessaron::platform
