/*
 * Turns a parsed launch profile, the player's account and per-build additions into the Java
 * command that starts the game. build_game_argv_parts assembles three pieces: JVM options ending
 * with the classpath, the main class, and game options, with ${...} placeholders substituted in
 * profile and addition arguments. build_game_argv joins them into one flat argv.
 * build_game_command first makes every input path absolute, puts the launch helper jar at the head
 * of the classpath and runs the helper class instead, packing the real main class and game options
 * into a length-prefixed blob for it. check_argument_lengths rejects any single argument the
 * kernel would refuse.
 */
#include "tessaron/core/launch/game_command.hpp"

#include <cstdint>
#include <string>
#include <system_error>

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;

// Builds the result piece by piece: each match of from is replaced by to, and scanning resumes
// after the match, so inserted text is never scanned again; "a${x}b${x}" with ${x} mapped to "1"
// gives "a1b1".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

// Writes value as four bytes, most significant first: 0x00000102 becomes 00 00 01 02.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

}  // namespace

std::string_view classpath_separator(const LaunchProfile& profile) {
  // Any os value other than exactly "windows", including "macos" or an empty string, gets the
  // POSIX separator.
  return profile.os == "windows" ? ";" : ":";
}

std::string version_name(const LaunchProfile& profile) {
  // Otherwise uses the client jar's file name after the last '/' without ".jar":
  // "versions/1.20.1/1.20.1.jar" gives "1.20.1". A name not ending in ".jar" gives "client".
  if (!profile.version_id.empty()) return profile.version_id;
  std::string_view jar = profile.client_jar;
  if (const auto slash = jar.rfind('/'); slash != std::string_view::npos) {
    jar = jar.substr(slash + 1);
  }
  if (jar.ends_with(".jar")) return std::string(jar.substr(0, jar.size() - 4));
  return "client";
}

// A pattern without '*' must equal the entry. With one, the text before the first '*' must start
// the entry and the rest must end it. The length check stops prefix and suffix from overlapping,
// so "ab*ba" does not match "aba". Any later '*' is matched literally as part of the suffix.
bool matches_classpath_exclude(std::string_view entry, const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) {
      if (entry == pattern) return true;
      continue;
    }
    const std::string_view prefix = std::string_view(pattern).substr(0, star);
    const std::string_view suffix = std::string_view(pattern).substr(star + 1);
    if (entry.size() >= prefix.size() + suffix.size() && entry.starts_with(prefix) &&
        entry.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

std::string substitute_launch_placeholders(std::string_view argument, std::string_view libraries,
                                           std::string_view natives, std::string_view separator,
                                           std::string_view version) {
  // Replacements run in this fixed order, each on the previous output, so a value holding a later
  // placeholder is replaced too; for example, a libraries path containing ${version_name}.
  std::string out = replace_all(std::string(argument), "${library_directory}", libraries);
  out = replace_all(std::move(out), "${natives_directory}", natives);
  out = replace_all(std::move(out), "${classpath_separator}", separator);
  return replace_all(std::move(out), "${version_name}", version);
}

std::string build_subdir_string(const fs::path& base, std::string_view name) {
  // Joins name under base; by std::filesystem rules, an absolute name replaces base instead of
  // extending it.
  return (base / fs::path(std::string(name))).native();
}

std::string build_classpath(const GameCommandInputs& inputs) {
  // Entries keep this order: addition entries, then the profile's, then feature entries. An entry
  // matching any exclude pattern is dropped, and no separator precedes the first kept entry, so an
  // input where everything is excluded yields an empty string.
  const std::vector<std::string>* lists[] = {&inputs.additions.classpath, &inputs.profile.classpath,
                                             &inputs.additions.feature_classpath};
  const std::string_view separator = classpath_separator(inputs.profile);
  std::string out;
  bool first = true;
  for (const auto* list : lists) {
    for (const std::string& entry : *list) {
      if (matches_classpath_exclude(entry, inputs.additions.classpath_exclude)) continue;
      if (!first) out.append(separator);
      first = false;
      out.append(build_subdir_string(inputs.build_dir, entry));
    }
  }
  return out;
}

GameArgvParts build_game_argv_parts(const GameCommandInputs& in) {
  const LaunchProfile& profile = in.profile;
  const std::string separator(classpath_separator(profile));
  const std::string version = version_name(profile);
  const std::string natives = in.natives_dir.native();
  const std::string libraries = build_subdir_string(in.build_dir, "libraries");
  const std::string assets = build_subdir_string(in.build_dir, "assets");
  auto substituted = [&](const std::string& argument) {
    return substitute_launch_placeholders(argument, libraries, natives, separator, version);
  };

  GameArgvParts parts;
  std::vector<std::string>& jvm = parts.jvm;
  jvm.push_back(in.java_path.native());
  // Added only for the os names "macos" and "osx".
  if (profile.os == "macos" || profile.os == "osx") jvm.emplace_back("-XstartOnFirstThread");
  jvm.push_back("-Djava.library.path=" + natives);
  jvm.push_back("-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives);
  jvm.emplace_back("-Dminecraft.launcher.brand=tessaron");
  jvm.push_back("-Dminecraft.launcher.version=" + in.launcher_version);
  jvm.insert(jvm.end(), in.memory_args.begin(), in.memory_args.end());
  jvm.push_back("-javaagent:" + in.agent_jar.native() + "=" + in.agent_url);
  jvm.emplace_back("-Dauthlibinjector.side=client");
  jvm.push_back("-Dauthlibinjector.yggdrasil.prefetched=" + in.prefetched_metadata);
  jvm.emplace_back("-cp");
  // Marks the element right after "-cp" so build_game_command can rewrite the classpath in place.
  parts.classpath_index = jvm.size();
  jvm.push_back(build_classpath(in));
  // Profile JVM arguments follow the fixed options and the classpath, and addition arguments
  // follow those; each one is placeholder-substituted.
  for (const auto& a : profile.jvm_args) jvm.push_back(substituted(a));
  for (const auto& a : in.additions.jvm_args) jvm.push_back(substituted(a));

  // A main class from the additions overrides the profile's.
  parts.main_class = in.additions.main_class ? *in.additions.main_class : profile.main_class;

  // Fixed game options come first as name/value pairs; profile and then addition game arguments
  // follow.
  parts.game = {"--username",       in.account.name,
                "--version",        version,
                "--gameDir",        in.game_dir.native(),
                "--assetsDir",      assets,
                "--assetIndex",     profile.asset_index,
                "--uuid",           in.account.uuid,
                "--accessToken",    in.account.access_token,
                "--userProperties", "{}",
                "--clientId",       "",
                "--xuid",           "",
                "--userType",       "msa",
                "--versionType",    "release"};
  for (const auto& a : profile.game_args) parts.game.push_back(substituted(a));
  for (const auto& a : in.additions.game_args) parts.game.push_back(substituted(a));
  return parts;
}

std::vector<std::string> build_game_argv(const GameCommandInputs& inputs) {
  GameArgvParts parts = build_game_argv_parts(inputs);
  // Final layout: JVM options with the program first, then the main class, then the game options.
  std::vector<std::string> argv = std::move(parts.jvm);
  argv.push_back(std::move(parts.main_class));
  argv.insert(argv.end(), std::make_move_iterator(parts.game.begin()),
              std::make_move_iterator(parts.game.end()));
  return argv;
}

std::string encode_helper_input(std::string_view main_class,
                                const std::vector<std::string>& arguments) {
  std::string out;
  // The count includes the main class, which is written as the first length-prefixed string. For
  // main class "a.B" and arguments {"x"}: 00 00 00 02, 00 00 00 03 "a.B", 00 00 00 01 "x".
  append_u32(out, static_cast<std::uint32_t>(arguments.size() + 1));
  append_u32(out, static_cast<std::uint32_t>(main_class.size()));
  out.append(main_class);
  for (const std::string& argument : arguments) {
    append_u32(out, static_cast<std::uint32_t>(argument.size()));
    out.append(argument);
  }
  return out;
}

// Empty paths fail. Otherwise the path is made absolute against the current folder and lexically
// normalized, so "./run/../game" under /home/u becomes /home/u/game.
Result<fs::path> absolute_path(const fs::path& path) {
  if (path.empty()) return fail(CoreError::io("cannot make an empty path absolute"));
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return fail(core_error_from_io(error));
  return absolute.lexically_normal();
}

namespace {

// Option names are short; a separator further in is part of a value.
constexpr std::size_t kOptionNameLimit = 256;

std::string argument_name(const std::vector<std::string_view>& argv, std::size_t index) {
  // The value after "-cp" is reported as "classpath". An option with "=" or ":" in its first 256
  // bytes is reported by the text before that character, so "-Djava.library.path=/x" becomes
  // "-Djava.library.path". Anything else is reported by position, with "#0" being the program.
  if (index > 0 && argv[index - 1] == "-cp") return "classpath";
  const std::string_view argument = argv[index];
  if (argument.starts_with('-')) {
    const std::size_t cut = argument.substr(0, kOptionNameLimit).find_first_of("=:");
    if (cut != std::string_view::npos) return std::string(argument.substr(0, cut));
  }
  return "#" + std::to_string(index);
}

}  // namespace

Result<void> check_argument_lengths(const GameCommand& command) {
  // The program is checked as element 0 alongside the arguments.
  std::vector<std::string_view> argv{command.program.native()};
  argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
  for (std::size_t i = 0; i < argv.size(); ++i) {
    // The kernel counts the closing NUL too; past the limit the start fails with E2BIG.
    if (argv[i].size() + 1 <= kMaxArgumentBytes) continue;
    return fail(CoreError::launch("the " + argument_name(argv, i) + " argument is " +
                                  std::to_string(argv[i].size()) +
                                  " bytes, more than one argument may hold"));
  }
  return {};
}

Result<GameCommand> build_game_command(const GameCommandInputs& inputs,
                                       const fs::path& helper_jar) {
  // Works on a copy, so the caller's inputs keep their original paths.
  GameCommandInputs in = inputs;
  // Each of the five paths is made absolute and normalized; the first failure ends the build.
  for (fs::path* path :
       {&in.build_dir, &in.game_dir, &in.java_path, &in.natives_dir, &in.agent_jar}) {
    auto absolute = absolute_path(*path);
    if (!absolute) return fail(std::move(absolute.error()));
    *path = std::move(*absolute);
  }
  auto helper = absolute_path(helper_jar);
  if (!helper) return fail(std::move(helper.error()));

  GameArgvParts parts = build_game_argv_parts(in);
  std::string& classpath = parts.jvm[parts.classpath_index];
  // The helper jar always leads the classpath; the separator is added only when other entries
  // follow it.
  classpath = classpath.empty()
                  ? helper->native()
                  : helper->native() + std::string(classpath_separator(in.profile)) + classpath;

  GameCommand command;
  command.program = in.java_path;
  // jvm[0] is the java path, which is held separately in program, so the arguments start after it.
  // The helper class stands where the main class would, while the real main class and the game
  // options go into helper_input.
  command.arguments.assign(std::make_move_iterator(parts.jvm.begin() + 1),
                           std::make_move_iterator(parts.jvm.end()));
  command.arguments.emplace_back(kLaunchHelperClass);
  command.helper_input = encode_helper_input(parts.main_class, parts.game);
  command.working_dir = std::move(in.game_dir);
  // Lengths are checked on the final arguments, after the helper jar has lengthened the classpath.
  if (auto fits = check_argument_lengths(command); !fits) {
    wipe(command.helper_input);  // it holds the access token
    return fail(std::move(fits.error()));
  }
  return command;
}

}  // namespace tessaron::core
