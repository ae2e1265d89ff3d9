helix_test(commands_app GLOB "theme*_test.cpp" "pause*_test.cpp" "external*_test.cpp" "keys*_test.cpp"
  "settings*_test.cpp" UNITY DEPS helix_core)
