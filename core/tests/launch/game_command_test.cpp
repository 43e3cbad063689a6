// The game's command line: one golden vector for a full set of inputs, the tables of the
// classpath exclusions, the placeholders and the version names, and the process command that
// keeps the game's arguments (and the token among them) off the command line.
#include "tessaron/core/launch/game_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Every input is set so that each rule shows in the golden vector. version_id is empty, so the
// version name 1.20.1 comes from client_jar. org/lwjgl/lwjgl.jar meets the exclusion, both.jar is
// in two lists, and the additions leave main_class unset, so the profile's main class stays.
GameCommandInputs full_inputs() {
  GameCommandInputs in;
  in.profile = LaunchProfile{.main_class = "net.x.Main",
                             .os = "linux",
                             .platform_key = "linux",
                             .version_id = "",
                             .asset_index = "5",
                             .client_jar = "versions/1.20.1/1.20.1.jar",
                             .classpath = {"libraries/p.jar", "org/lwjgl/lwjgl.jar", "both.jar"},
                             .jvm_args = {"-Dn=${natives_directory}", "-Dl=${library_directory}"},
                             .game_args = {"--sep", "${classpath_separator}", "--username"}};
  in.build_dir = "/inst/dusk";
  in.game_dir = "/games/dusk";
  in.java_path = "/inst/dusk/runtime/linux/bin/java";
  in.natives_dir = "/inst/dusk/.tessaron/natives/linux";
  in.agent_url = "http://h:1/yggdrasil/";
  in.agent_jar = "/inst/dusk/authlib-injector.jar";
  in.prefetched_metadata = "e30=";
  in.account = {.uuid = "u-1", .name = "Steve", .access_token = "tok", .client_token = "ct"};
  in.memory_args = {"-Xmx2048m", "-Dm=${version_name}"};
  in.additions = LaunchAdditions{.jvm_args = {"-Dv=${version_name}"},
                                 .game_args = {"--quickPlay"},
                                 .feature_classpath = {"both.jar", "opt.jar"},
                                 .classpath = {"libs/m.jar"},
                                 .classpath_exclude = {"org/lwjgl/*"},
                                 .main_class = std::nullopt};
  in.launcher_version = "2.0.4";
  return in;
}

// The arguments for full_inputs() with its build folder at `build` and its natives at
// `natives`, spelled out: the JVM's (after the program, `classpath_head` before the classpath),
// then the main class, then the game's.
Texts full_jvm_args(const std::string& build, const std::string& natives,
                    const std::string& classpath_head = "") {
  // Read off this vector: the memory args follow the brand lines and, unlike the profile and
  // addition options, keep ${version_name} unreplaced. The classpath is the head, then
  // additions.classpath, then the profile's entries left after exclusion, then feature_classpath.
  // Every entry after the head sits under the build folder, entries are joined by :, and both.jar
  // is kept twice. natives is used exactly as given.
  return {"-Djava.library.path=" + natives,
          "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
          "-Dminecraft.launcher.brand=tessaron",
          "-Dminecraft.launcher.version=2.0.4",
          "-Xmx2048m",
          "-Dm=${version_name}",
          "-javaagent:/inst/dusk/authlib-injector.jar=http://h:1/yggdrasil/",
          "-Dauthlibinjector.side=client",
          "-Dauthlibinjector.yggdrasil.prefetched=e30=",
          "-cp",
          classpath_head + build + "/libs/m.jar:" + build + "/libraries/p.jar:" + build +
              "/both.jar:" + build + "/both.jar:" + build + "/opt.jar",
          "-Dn=" + natives,
          "-Dl=" + build + "/libraries",
          "-Dv=1.20.1"};
}
Texts full_game_args(const std::string& build) {
  // The launcher's own options come first. The profile's follow with placeholders replaced but
  // duplicates kept (a second --username), then the additions' options. The client token never
  // appears, and clientId and xuid are empty.
  return {"--username",
          "Steve",
          "--version",
          "1.20.1",
          "--gameDir",
          "/games/dusk",
          "--assetsDir",
          build + "/assets",
          "--assetIndex",
          "5",
          "--uuid",
          "u-1",
          "--accessToken",
          "tok",
          "--userProperties",
          "{}",
          "--clientId",
          "",
          "--xuid",
          "",
          "--userType",
          "msa",
          "--versionType",
          "release",
          "--sep",
          ":",
          "--username",
          "--quickPlay"};
}

TEST(GameCommand, TheGoldenArgumentVector) {
  const Texts jvm = full_jvm_args("/inst/dusk", "/inst/dusk/.tessaron/natives/linux");
  const Texts game = full_game_args("/inst/dusk");
  // The program comes first, then the JVM args, the main class and the game args; linux gets no
  // -XstartOnFirstThread.
  Texts expected = {"/inst/dusk/runtime/linux/bin/java"};
  expected.insert(expected.end(), jvm.begin(), jvm.end());
  expected.emplace_back("net.x.Main");
  expected.insert(expected.end(), game.begin(), game.end());
  EXPECT_EQ(build_game_argv(full_inputs()), expected);
}

TEST(GameCommand, PlatformsMainClassAndAnEmptyClasspath) {
  const struct {
    std::string os;
    bool first_thread;
    std::string separator;
  } cases[] = {{"windows", false, ";"}, {"Windows", false, ":"}, {"linux", false, ":"},
               {"osx", true, ":"},      {"macos", true, ":"},    {"macOS", false, ":"}};
  // The os text is compared exactly. Of these cases, only windows gives ;, and only osx and macos
  // put -XstartOnFirstThread right after the program, so Windows and macOS get the defaults.
  for (const auto& c : cases) {
    GameCommandInputs in = full_inputs();
    in.profile.os = c.os;
    const Texts argv = build_game_argv(in);
    EXPECT_EQ(argv[1] == "-XstartOnFirstThread", c.first_thread) << c.os;
    const auto sep = std::find(argv.begin(), argv.end(), "--sep");
    ASSERT_NE(sep, argv.end());
    EXPECT_EQ(*(sep + 1), c.separator) << c.os;
  }
  GameCommandInputs in = full_inputs();
  // An addition's main class replaces the profile's.
  in.additions.main_class = "org.manifest.Main";
  in.profile.classpath.clear();
  in.additions.classpath.clear();
  in.additions.feature_classpath.clear();
  const Texts argv = build_game_argv(in);
  const auto cp = std::find(argv.begin(), argv.end(), "-cp");
  ASSERT_NE(cp, argv.end());
  EXPECT_EQ(*(cp + 1), "") << "-cp is followed by an empty argument";
  EXPECT_NE(std::find(argv.begin(), argv.end(), "org.manifest.Main"), argv.end());
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "net.x.Main"), argv.end());
}

TEST(GameCommand, ClasspathExclusions) {
  const struct {
    std::string pattern;
    std::string entry;
    bool dropped;
  } cases[] = {
      {"org/lwjgl/*", "org/lwjgl/lwjgl.jar", true},
      {"org/lwjgl/*", "libraries/org/lwjgl/lwjgl.jar", false},
      {"*-natives-windows.jar", "x/lwjgl-natives-windows.jar", true},
      {"*-natives-windows.jar", "x/lwjgl-natives-linux.jar", false},
      {"a*b*c", "axb*c", true},
      {"a*b*c", "axbyc", false},
      {"ab*ba", "aba", false},
      {"ab*ba", "abba", true},
      {"*", "anything.jar", true},
      {"*", "", true},
      {"exact.jar", "exact.jar", true},
      {"exact.jar", "Exact.jar", false},
      {"exact.jar", "exact.jar2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_classpath_exclude(c.entry, {c.pattern}), c.dropped)
        << c.pattern << " " << c.entry;
  }
  // An empty pattern list drops nothing; among several patterns, one match is enough.
  EXPECT_FALSE(matches_classpath_exclude("a.jar", {}));
  EXPECT_TRUE(matches_classpath_exclude("a.jar", {"b.jar", "a*"}));
}

TEST(GameCommand, Placeholders) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"-Dx=${natives_directory}", "-Dx=/n"},
      {"${library_directory}${library_directory}", "/l/l"},
      {"${classpath_separator}|${version_name}", ";|v"},
      {"${LIBRARY_DIRECTORY}", "${LIBRARY_DIRECTORY}"},
      {"${other} $version_name {version_name}", "${other} $version_name {version_name}"},
      {"${version_name", "${version_name"},
  };
  for (const auto& c : cases) {
    // The arguments after the text are the library directory, natives directory, separator and
    // version name. Only the four exact lower-case names inside ${ } are replaced, at every
    // occurrence; other forms, even an unclosed ${version_name, stay as they are.
    EXPECT_EQ(substitute_launch_placeholders(c.in, "/l", "/n", ";", "v"), c.out) << c.in;
  }
  // A value put in earlier that holds a later placeholder is replaced too, but not the reverse.
  EXPECT_EQ(
      substitute_launch_placeholders("${library_directory}", "${version_name}", "/n", ":", "v"),
      "v");
  EXPECT_EQ(
      substitute_launch_placeholders("${version_name}", "/l", "/n", ":", "${library_directory}"),
      "${library_directory}");
}

TEST(GameCommand, VersionNames) {
  const struct {
    std::string version_id;
    std::string client_jar;
    std::string name;
  } cases[] = {
      {"", "versions/1.20.1/1.20.1.jar", "1.20.1"},
      {"", "client.zip", "client"},
      {"", "libs\\game.jar", "libs\\game"},
      {"", "a/", "client"},
      {"", ".jar", ""},
      {"", "a/b.JAR", "client"},
      {"", "", "client"},
      {"1.21", "versions/1.20.1/1.20.1.jar", "1.21"},
  };
  // The rule these cases fit: a non-empty version_id wins. Otherwise the text after the last / is
  // taken, and only a lower-case .jar ending is cut off, even down to an empty name; any other
  // case gives client. A backslash does not split, so libs\game keeps its folder.
  for (const auto& c : cases) {
    LaunchProfile profile{.version_id = c.version_id, .client_jar = c.client_jar};
    EXPECT_EQ(version_name(profile), c.name) << c.client_jar;
  }
  GameCommandInputs in = full_inputs();
  in.profile.client_jar = ".jar";
  const Texts argv = build_game_argv(in);
  const auto version = std::find(argv.begin(), argv.end(), "--version");
  ASSERT_NE(version, argv.end());
  // An empty version name is still passed, as an empty argument after --version.
  EXPECT_EQ(*(version + 1), "");
}

TEST(GameCommand, TheProcessGetsTheJvmArgumentsAndTheHelperTheRest) {
  GameCommandInputs in = full_inputs();
  // A relative build folder with . and .., a relative java path and a natives folder ending in /
  // show which paths are made absolute and normalized and which pass unchanged.
  in.build_dir = "rel/./dusk/../dusk";
  in.java_path = "rel/dusk/runtime/linux/bin/java";
  in.natives_dir = "/inst/dusk/.tessaron/natives/linux/";
  auto command = build_game_command(in, "/launcher/tessaron-launch-helper.jar");
  ASSERT_TRUE(command) << command.error().display();
  const fs::path cwd = fs::current_path();
  // Relative program paths are made absolute against the current folder, and the game folder
  // becomes the working folder.
  EXPECT_EQ(command->program, cwd / "rel/dusk/runtime/linux/bin/java");
  EXPECT_EQ(command->working_dir, fs::path("/games/dusk"));

  // The relative build folder, made absolute and without its "." and "..".
  const std::string b = (cwd / "rel/dusk").string();
  Texts expected_jvm = full_jvm_args(b, "/inst/dusk/.tessaron/natives/linux/",
                                     "/launcher/tessaron-launch-helper.jar:");
  // The helper jar heads the classpath, and its class stands where the game's main class was. The
  // real main class and the game args go into helper_input, and the program is not among the
  // arguments.
  expected_jvm.emplace_back("tessaron.launch.LaunchHelper");
  EXPECT_EQ(command->arguments, expected_jvm);
  for (const auto& argument : command->arguments) {
    EXPECT_EQ(argument.find("tok"), std::string::npos) << "the token stays off the command line";
  }
  // The byte layout of the helper's input has its own golden test below.
  EXPECT_EQ(command->helper_input, encode_helper_input("net.x.Main", full_game_args(b)));

  in.profile.classpath.clear();
  in.additions.classpath.clear();
  in.additions.feature_classpath.clear();
  auto alone = build_game_command(in, "/launcher/h.jar");
  ASSERT_TRUE(alone);
  const auto cp = std::find(alone->arguments.begin(), alone->arguments.end(), "-cp");
  // With no entries, the helper jar stands alone, with no separator after it.
  EXPECT_EQ(*(cp + 1), "/launcher/h.jar");
}

TEST(GameCommand, HelperInputIsCountedAndLengthPrefixed) {
  using namespace std::string_literals;
  // Worked layout: a 4-byte big-endian count of 3 (main class plus two arguments), then each text
  // as a 4-byte big-endian length and its raw bytes. That gives 1 for M, 0 for the empty text, and
  // 5 for a, newline, b, NUL, c, which are kept as they are.
  const std::string bytes = encode_helper_input("M", {"", "a\nb\0c"s});
  EXPECT_EQ(bytes,
            "\0\0\0\3"s
            "\0\0\0\1M"s
            "\0\0\0\0"s
            "\0\0\0\5a\nb\0c"s);
}

TEST(GameCommand, AnyEmptyPathOfTheFiveFails) {
  for (int which = 0; which < 5; ++which) {
    GameCommandInputs in = full_inputs();
    // The array is rebuilt each pass because in is a fresh copy; clearing one path at a time shows
    // that each of the five is checked on its own.
    fs::path* paths[] = {&in.build_dir, &in.game_dir, &in.java_path, &in.natives_dir,
                         &in.agent_jar};
    paths[which]->clear();
    auto command = build_game_command(in, "/h.jar");
    ASSERT_FALSE(command) << which;
    EXPECT_EQ(command.error(), CoreError::io("cannot make an empty path absolute"));
  }
}

TEST(GameCommand, AnArgumentLinuxWouldRefuseIsNamed) {
  constexpr std::string_view kTail = " bytes, more than one argument may hold";
  // "-Dauthlibinjector.yggdrasil.prefetched=" before the metadata.
  constexpr std::size_t kAgentOption = 39;
  struct Case {
    const char* what;
    void (*change)(GameCommandInputs&);
    std::string head;  // how the text starts; empty: the command is built
  };
  const std::vector<Case> cases = {
      // The longest argument Linux takes: 131,071 bytes and the closing NUL.
      {"at the limit",
       [](GameCommandInputs& in) {
         // 39 + (kMaxArgumentBytes − 40) gives an argument one byte short of kMaxArgumentBytes,
         // with the last byte left for its NUL.
         in.prefetched_metadata.assign(kMaxArgumentBytes - 1 - kAgentOption, 'A');
       },
       ""},
      {"one byte over",
       [](GameCommandInputs& in) {
         // With one more byte, the argument itself reaches kMaxArgumentBytes, 131072 as the
         // expected text reads.
         in.prefetched_metadata.assign(kMaxArgumentBytes - kAgentOption, 'A');
       },
       "the -Dauthlibinjector.yggdrasil.prefetched argument is 131072"},
      {"a long classpath",
       [](GameCommandInputs& in) {
         // Each entry is 44 bytes, or 56 with /inst/dusk/ and a separator in front, so 3,000
         // entries come to about 168,000 bytes in one -cp value.
         in.profile.classpath.assign(3'000, std::string(40, 'c') + ".jar");
       },
       "the classpath argument is "},
      {"a long option of the profile",
       [](GameCommandInputs& in) {
         // The option is named by its text before the first : or =, here -XX, and its size is 10 +
         // 200,000 bytes.
         in.profile.jvm_args.push_back("-XX:Flags=" + std::string(200'000, 'x'));
       },
       "the -XX argument is 200010"},
      {"a long text that names no option",
       [](GameCommandInputs& in) { in.additions.jvm_args.push_back(std::string(140'000, 'x')); },
       "the #"},
  };
  for (const auto& c : cases) {
    GameCommandInputs in = full_inputs();
    c.change(in);
    auto command = build_game_command(in, "/launcher/h.jar");
    if (c.head.empty()) {
      EXPECT_TRUE(command) << c.what << ": " << command.error().display();
      continue;
    }
    ASSERT_FALSE(command) << c.what;
    EXPECT_EQ(command.error().kind(), CoreError::Kind::Launch) << c.what;
    const std::string& text = command.error().text();
    EXPECT_TRUE(text.starts_with(c.head)) << c.what << ": " << text;
    EXPECT_TRUE(text.ends_with(kTail)) << c.what << ": " << text;
    // A 120-byte cap leaves room for a name and a byte count, but not for the argument's value.
    EXPECT_LT(text.size(), 120u) << "no value in the text: " << c.what;
  }
}

}  // namespace
}  // namespace tessaron::core
