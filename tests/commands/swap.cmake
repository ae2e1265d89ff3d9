helix_test(commands_swap GLOB "swap*_test.cpp" UNITY DEPS helix_core)
