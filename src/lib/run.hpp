#pragma once

namespace zavro {

// Builds the window shell, runs it, and returns once the application exits.
void run();

}  // namespace zavro
