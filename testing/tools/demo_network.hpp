// What the demo network (the program's --demo) serves beyond the sample builds: its news, with
// a banner drawn here, and the script of its stand-in game.
#pragma once

#include <string>
#include <vector>

#include "tessaron/testing/report_service.hpp"

namespace tessaron::testing {

// Three news items, the first with a banner image (an SVG drawn in code).
std::vector<ScriptedNewsItem> demo_news();

// A stand-in game script: a start-up log with levels, a few warnings and chat lines spread over
// a few seconds, then a wait until the game is stopped.
std::string demo_game_script();

// The notes of the newer launcher release the demo offers as an installer.
inline constexpr const char* kDemoReleaseNotes =
    "Демо-выпуск: новая версия лаунчера доступна как установщик";

}  // namespace tessaron::testing
