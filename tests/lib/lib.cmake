helix_test(lib DEPS helix_core)
