// The Java command line of a game start, built from the build's launch profile and what the
// launch gathered. Pure apart from making paths absolute: nothing is read, written or logged.
//
// The game's own arguments carry the player's access token, and every local user can read a
// process's command line. So the process gets only the JVM's arguments; in the main class's
// place stands our launch helper (first on the classpath), which reads the real main class and
// the game arguments from its standard input and calls the main class with exactly them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/account/session.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/builds/features.hpp"
#include "tessaron/core/launch/launch_profile.hpp"

namespace tessaron::core {

// What the launch hands to the command-line builder.
struct GameCommandInputs {
  LaunchProfile profile;
  std::filesystem::path build_dir;
  std::filesystem::path game_dir;
  std::filesystem::path java_path;
  std::filesystem::path natives_dir;
  std::string agent_url;  // "<base>/yggdrasil/"
  std::filesystem::path agent_jar;
  std::string prefetched_metadata;  // Base64 of the authentication server's metadata
  Account account;
  std::vector<std::string> memory_args;
  LaunchAdditions additions;
  std::string launcher_version;
};

// The process to start: program, its arguments (the JVM's, up to the helper's class), the
// bytes for its standard input (the real main class and the game arguments) and its folder.
// The environment is the launcher's; the caller sets the standard streams.
struct GameCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::string helper_input;
  std::filesystem::path working_dir;
};

// The class our launch helper jar starts with.
inline constexpr std::string_view kLaunchHelperClass = "tessaron.launch.LaunchHelper";

// ";" when the profile's os is exactly "windows", else ":".
[[nodiscard]] std::string_view classpath_separator(const LaunchProfile& profile);

// versionId when set; else the last "/" component of clientJar without ".jar"; else "client".
[[nodiscard]] std::string version_name(const LaunchProfile& profile);

// True when the entry matches one pattern: equal, or for a pattern with "*" the prefix before
// its first "*" and the suffix after it, without overlap. Byte for byte, case-sensitive.
[[nodiscard]] bool matches_classpath_exclude(std::string_view entry,
                                             const std::vector<std::string>& patterns);

// "${library_directory}", "${natives_directory}", "${classpath_separator}" and
// "${version_name}" replaced in this order, each everywhere in the result of the one before.
[[nodiscard]] std::string substitute_launch_placeholders(std::string_view argument,
                                                         std::string_view libraries,
                                                         std::string_view natives,
                                                         std::string_view separator,
                                                         std::string_view version);

// `base` joined with `name`, as text.
[[nodiscard]] std::string build_subdir_string(const std::filesystem::path& base,
                                              std::string_view name);

// The classpath: the manifest's entries, the profile's, the options', without the excluded
// ones, each joined to the build folder, joined by the separator.
[[nodiscard]] std::string build_classpath(const GameCommandInputs& inputs);

// The whole argument vector of the game, program first, for inputs whose paths are absolute.
[[nodiscard]] std::vector<std::string> build_game_argv(const GameCommandInputs& inputs);

// The argument vector cut at the main class: everything before it, it, everything after it.
struct GameArgvParts {
  std::vector<std::string> jvm;     // program first
  std::size_t classpath_index = 0;  // of the text after "-cp" in `jvm`
  std::string main_class;
  std::vector<std::string> game;
};
[[nodiscard]] GameArgvParts build_game_argv_parts(const GameCommandInputs& inputs);

// The helper's standard input for a main class and its arguments: a big-endian 32-bit count
// of texts, then each text as a big-endian 32-bit length and its bytes.
[[nodiscard]] std::string encode_helper_input(std::string_view main_class,
                                              const std::vector<std::string>& arguments);

// The most bytes Linux takes in one argument of a program it starts, the closing NUL included.
inline constexpr std::size_t kMaxArgumentBytes = 131'072;

// Launch "the {name} argument is {n} bytes, more than one argument may hold" for the first
// argument of the process (program first) that Linux would refuse. The name is "classpath" for
// the text after "-cp", an option's name (up to its "=" or ":") for an option, else the
// argument's place in the vector ("#3"); never the value.
[[nodiscard]] Result<void> check_argument_lengths(const GameCommand& command);

// Makes the five paths absolute (Io "cannot make an empty path absolute" for an empty one) and
// builds the process command with the helper jar `helper_jar` first on the classpath; the
// command's arguments then pass check_argument_lengths.
[[nodiscard]] Result<GameCommand> build_game_command(const GameCommandInputs& inputs,
                                                     const std::filesystem::path& helper_jar);

// The absolute, lexically normalised form of a path against the current folder (no link is
// resolved, nothing needs to exist).
[[nodiscard]] Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

}  // namespace tessaron::core
