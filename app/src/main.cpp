#include "run.hpp"

int main(int argc, char** argv) { return tessaron::app::run(argc, argv); }
