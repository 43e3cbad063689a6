#include "run.hpp"

namespace tessaron::app {

int run(int, char**) { return 0; }

}  // namespace tessaron::app
