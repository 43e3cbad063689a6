#include "tessaron/core/error.hpp"
