// The launch profile's reader: the defaults, both forms, and a table of refused documents by
// the kind of fault, the prefix and the key named.
#include "tessaron/core/launch/launch_profile.hpp"

#include <gtest/gtest.h>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;

// The ten keys a profile must have. javaMajor's 17 is the first "17" in the text, which the cases
// below replace.
constexpr std::string_view kRequired =
    R"("mainClass":"net.x.Main","javaComponent":"java-runtime-gamma","javaMajor":17,)"
    R"("os":"linux","arch":"x64","platformKey":"linux","assetIndex":"5",)"
    R"("clientJar":"versions/1.20.1/1.20.1.jar","classpath":["libraries/a.jar"],"runtime":"jre")";

// Extra keys are added after the required ones, so an extra key that repeats a required one makes
// a duplicate.
std::string object(std::string_view extra = {}) {
  std::string text = "{" + std::string(kRequired);
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

// The file is written to a fresh folder and read back. The folder is removed when the function
// returns, after the read.
Result<LaunchProfile> read_text(std::string_view text) {
  const testing::TempDir temp;
  testing::write_file(temp.path() / "p.json", text);
  return read_launch_profile(temp.path() / "p.json");
}

TEST(LaunchProfile, RequiredKeysAloneTakeTheDefaultsAndUnknownKeysAreSkipped) {
  // Unknown keys, even a repeated "x", are skipped without error, while a repeated known key is
  // refused (see the "os" cases below).
  auto profile = read_text(object(R"("extra":{"a":[1,{"b":null}],"c":"d"},"x":1,"x":2)") + "\n");
  ASSERT_TRUE(profile) << profile.error().display();
  // The result has empty javaBin, versionId, natives, jvmArgs and gameArgs as defaults.
  EXPECT_EQ(*profile, (LaunchProfile{.main_class = "net.x.Main",
                                     .java_component = "java-runtime-gamma",
                                     .java_major = 17,
                                     .os = "linux",
                                     .arch = "x64",
                                     .platform_key = "linux",
                                     .asset_index = "5",
                                     .client_jar = "versions/1.20.1/1.20.1.jar",
                                     .classpath = {"libraries/a.jar"},
                                     .runtime = "jre"}));
  // An empty versionId and an empty natives list are accepted, and an empty string inside gameArgs
  // is kept.
  auto full =
      read_text(object(R"("javaBin":"jre/bin/java","versionId":"","natives":[],"jvmArgs":["-Da"],)"
                       R"("gameArgs":["--demo",""])"));
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->java_bin, "jre/bin/java");
  EXPECT_EQ(full->jvm_args, (std::vector<std::string>{"-Da"}));
  EXPECT_EQ(full->game_args, (std::vector<std::string>{"--demo", ""}));
}

TEST(LaunchProfile, TheArrayFormHoldsExactlyTheFifteenValuesInOrder) {
  // The values are positional, in the struct's field order: main class, component, major, os,
  // arch, platformKey, javaBin, versionId, assetIndex, clientJar, classpath, natives, jvmArgs,
  // gameArgs, runtime. Here "17" is the assetIndex string.
  const std::string fifteen =
      R"(["M","jc",8,"osx","arm64","macos-arm64","bin/java","1.21","17","c.jar",["a.jar"],)"
      R"(["n.jar"],["-Dx"],["--g"],"rt"])";
  auto profile = read_text(fifteen);
  ASSERT_TRUE(profile) << profile.error().display();
  EXPECT_EQ(*profile, (LaunchProfile{"M",
                                     "jc",
                                     8,
                                     "osx",
                                     "arm64",
                                     "macos-arm64",
                                     "bin/java",
                                     "1.21",
                                     "17",
                                     "c.jar",
                                     {"a.jar"},
                                     {"n.jar"},
                                     {"-Dx"},
                                     {"--g"},
                                     "rt"}));
}

TEST(LaunchProfile, RefusedDocumentsNameTheirFault) {
  const std::string no_runtime =
      R"({"mainClass":"M","javaComponent":"j","javaMajor":1,"os":"o","arch":"a",)"
      R"("platformKey":"k","assetIndex":"i","clientJar":"c","classpath":[]})";
  // Fourteen elements, one short of the fifteen the array form needs.
  const std::string fourteen = R"(["M","jc",8,"os","a","k","","","17","c.jar",[],[],[],[]])";
  const struct {
    std::string text;
    std::string prefix;
    // Each case must fail as a Launch error whose text starts with the prefix and contains every
    // listed part.
    std::vector<std::string> named;  // all of these appear in the message
  } cases[] = {
      {"", "launch: parse profile: ", {"EOF", "line 1 column 0"}},
      {"\xEF\xBB\xBF" + object(), "launch: parse profile: ", {"line 1"}},
      {"\xFF\xFE", "launch: read profile: ", {"UTF-8"}},
      {no_runtime, "launch: parse profile: ", {"missing field `runtime`"}},
      {"{}", "launch: parse profile: ", {"missing field `mainClass`"}},
      {object(R"("os":"windows")"), "launch: parse profile: ", {"duplicate field `os`"}},
      {R"({"os":"a","os":"b"})", "launch: parse profile: ", {"duplicate field `os`"}},
      {object(R"("natives":null)"), "launch: parse profile: ", {"null"}},
      {object(R"("versionId":null)"), "launch: parse profile: ", {"null"}},
      {object(R"("natives":[1])"), "launch: parse profile: ", {"expected a string"}},
      {object("").replace(object("").find("17"), 2, "21.0"), "launch: parse profile: ", {"21.0"}},
      {object("").replace(object("").find("17"), 2, "3000000000"),
       "launch: parse profile: ",
       {"3000000000"}},
      {object("").replace(object("").find("17"), 2, "1e2"), "launch: parse profile: ", {"1e2"}},
      {object() + "{}", "launch: parse profile: ", {"trailing"}},
      {object() + " x", "launch: parse profile: ", {"trailing"}},
      {fourteen, "launch: parse profile: ", {"14", "struct LaunchProfile with 15 elements"}},
      {"\"text\"", "launch: parse profile: ", {"struct LaunchProfile"}},
      {R"({"mainClass":"M",)", "launch: parse profile: ", {"line 1 column"}},
      {"{\n\"mainClass\": 5}", "launch: parse profile: ", {"line 2"}},
  };
  for (const auto& c : cases) {
    auto profile = read_text(c.text);
    ASSERT_FALSE(profile) << c.text;
    EXPECT_EQ(profile.error().kind(), CoreError::Kind::Launch);
    const std::string shown = profile.error().display();
    EXPECT_TRUE(shown.starts_with(c.prefix)) << shown;
    for (const auto& part : c.named) EXPECT_NE(shown.find(part), std::string::npos) << shown;
  }
}

TEST(LaunchProfile, PlatformKeysThatAreNoPlainNameAreRefused) {
  std::string base = object();
  const std::string key = "\"platformKey\":\"linux\"";
  // After JSON unescaping, the last two become a backslash between a and b, and a NUL between a
  // and b. Each of these values, like the empty name, dot, dot-dot or any path with a separator,
  // must be refused.
  for (const std::string bad : {"", ".", "..", "../x", "/abs", "a\\\\b", "a\\u0000b"}) {
    std::string text = base;
    text.replace(text.find(key), key.size(), "\"platformKey\":\"" + bad + "\"");
    auto profile = read_text(text);
    ASSERT_FALSE(profile) << bad;
    EXPECT_NE(profile.error().display().find("platformKey is not a plain folder name"),
              std::string::npos)
        << profile.error().display();
  }
}

TEST(LaunchProfile, AMissingFileIsAReadError) {
  const testing::TempDir temp;
  auto profile = read_launch_profile(temp.path() / "absent.json");
  ASSERT_FALSE(profile);
  // The read error passes on the operating system's text and code.
  EXPECT_EQ(profile.error().display(),
            "launch: read profile: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessaron::core
