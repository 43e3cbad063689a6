#include <csignal>

#include "run.hpp"

int main(int argc, char** argv) {
  // A closed pipe (standard output, a socket) must end a write with an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  return tessaron::app::run(argc, argv);
}
