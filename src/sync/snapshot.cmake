# The account snapshot record and its builder.
helix_library(helix_sync_snapshot SOURCES mod.cpp
  DEPS helix_commands_market helix_watcher_loops helix_registry helix_ws helix_sync helix_base)
