#include "lib/run.hpp"

#include <cstdio>

namespace zavro {

void run() {
  std::fputs("[app] window shell not built yet\n", stderr);
}

}  // namespace zavro
