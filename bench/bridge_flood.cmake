# Not a Google Benchmark: one run of fixed phases with its own flags, whose
# main() takes the place of the library's.
helix_bench(bridge_flood SOURCES bridge_flood.cpp
  DEPS helix_test_wire helix_bridge helix_watcher_loops helix_fake_adapter helix_core)
