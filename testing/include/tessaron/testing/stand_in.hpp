// The stand-in game and agent that tests (and the sample builds of the test service) start
// instead of a real game: jars built from our own Java sources, and the JDK that runs them.
//
// The game (main class tessaron.standin.StandInGame) writes its arguments, working folder and
// system properties as JSON to the file named by -Dtessaron.standin.report (else
// standin-report.json in its working folder), then plays the script named by
// -Dtessaron.standin.script: lines "out:TEXT", "err:TEXT", "sleep:MS", "exit:CODE", "wait".
// The agent stores its arguments in the system property tessaron.standin.agentArgs.
#pragma once

#include <filesystem>
#include <string>

namespace tessaron::testing {

inline constexpr std::string_view kStandInMainClass = "tessaron.standin.StandInGame";

std::filesystem::path stand_in_game_jar();
std::filesystem::path stand_in_agent_jar();
// The JDK's java program, its links resolved.
std::filesystem::path java_executable();
// A shell script that runs java_executable() with its own arguments, in its own process: what a
// build can ship as runtime/<platformKey>/bin/java.
std::string java_wrapper_script();

}  // namespace tessaron::testing
