helix_bench(bridge SOURCES bridge.cpp ../tests/platform/http_server_wire_test.cpp
  DEPS helix_bridge helix_core)
