// Starts the real executable in a fresh data folder and reads what it leaves behind.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Runs a program without a shell, with exactly the given environment; answers its exit code.
int run(std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

TEST(LauncherProcess, StartsLoggingInTheBrandFolder) {
  testing::TempDir temp;
  const fs::path data = temp.path() / "data";
  fs::create_directories(data / "tessaron");  // a folder of the default name, moved once
  const fs::path exe = temp.path() / "tessaron";
  write_file(temp.path() / "brand.json", R"({"endpoints":[],"storageName":"Brand: Test?"})");
  ASSERT_EQ(run({TESSARON_APPLY_CONFIG, TESSARON_EXECUTABLE, temp.path() / "brand.json", exe}, {}),
            0);

  // Without a display the window cannot open: a fatal error after the start line.
  ASSERT_EQ(run({exe}, {"XDG_DATA_HOME=" + data.string(), "NO_COLOR=1"}), 101);

  const fs::path log = data / "Brand Test" / "logs" / "launcher.log";
  const auto got = lines(read_file(log));
  ASSERT_EQ(got.size(), 4u) << read_file(log);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
  EXPECT_TRUE(std::regex_match(
      got[0], std::regex(stamp + "  INFO tessaron_lib: launcher log started at " + log.string())))
      << got[0];
  EXPECT_TRUE(std::regex_match(
      got[1], std::regex(stamp +
                         "  INFO tessaron_lib: папка лаунчера переехала под имя проекта "
                         "from=" +
                         (data / "tessaron").string() + " to=" + (data / "Brand Test").string())))
      << got[1];
  EXPECT_TRUE(std::regex_match(
      got[2],
      std::regex(stamp + R"(  INFO tessaron_lib: Tessaron launcher starting version="2\.0\.4")")))
      << got[2];
  EXPECT_NE(got[3].find(" ERROR tessaron_lib: panic: "), std::string::npos) << got[3];
  EXPECT_NE(got[3].find("error while running Tessaron: "), std::string::npos) << got[3];
  EXPECT_FALSE(fs::exists(data / "tessaron"));
}

TEST(LauncherProcess, EndsWith101WithoutLoggingOrDisplay) {
  EXPECT_EQ(run({TESSARON_EXECUTABLE}, {"HOME=relative"}), 101);
}

}  // namespace
}  // namespace tessaron::app
