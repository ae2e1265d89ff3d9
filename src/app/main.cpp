/*
 * Starts the application through zavro::run() and returns 0 afterwards.
 */
#include "lib/run.hpp"

int main() {
  zavro::run();
  return 0;
}
