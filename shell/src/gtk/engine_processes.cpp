// The engine's helper processes (page, network and graphics processes) of this program, read
// from /proc: the shell's end waits for them, and the tests end a page's process by its pid.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tessaron/shell/gtk_shell.hpp"

namespace tessaron::shell {

std::vector<int> running_engine_processes(std::string_view name_prefix) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const pid_t self = ::getpid();
  while (const dirent* d = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(d->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream in(std::string("/proc/") + d->d_name + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid …": the name may hold spaces and parentheses, so it ends at the
    // last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string_view comm(stat.data() + open + 1, close - open - 1);
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent != self || state == 'Z' || state == 'X' || !comm.starts_with(name_prefix)) continue;
    found.push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  return found;
}

}  // namespace tessaron::shell
