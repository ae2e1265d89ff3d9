helix_bench(event_rules SOURCES event_rules.cpp DEPS helix_watcher_event helix_ai helix_core)
