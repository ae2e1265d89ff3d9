helix_bench(bridge SOURCES bridge.cpp
  DEPS helix_test_wire helix_bridge helix_core)
