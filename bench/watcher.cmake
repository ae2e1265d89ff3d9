helix_bench(watcher SOURCES watcher.cpp DEPS helix_watcher_loops helix_fake_adapter helix_core)
