/*
 * Gives the jar and Java paths fixed by the TESSARON_* build macros, and a shell wrapper that runs
 * that Java with its arguments.
 */
#include "tessaron/testing/stand_in.hpp"

#include <system_error>

namespace tessaron::testing {

std::filesystem::path stand_in_game_jar() {
  return TESSARON_STANDIN_GAME_JAR;
}
std::filesystem::path stand_in_agent_jar() {
  return TESSARON_STANDIN_AGENT_JAR;
}

// Resolves symlinks where it can; if canonical fails, the macro's path is returned as it stands.
std::filesystem::path java_executable() {
  std::error_code error;
  auto resolved = std::filesystem::canonical(TESSARON_JAVA_EXECUTABLE, error);
  return error ? std::filesystem::path(TESSARON_JAVA_EXECUTABLE) : resolved;
}

// The path is single-quoted so spaces in it survive, and "$@" forwards every argument unchanged.
std::string java_wrapper_script() {
  return "#!/bin/sh\nexec '" + java_executable().string() + "' \"$@\"\n";
}

}  // namespace tessaron::testing
