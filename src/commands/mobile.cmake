# The pairing commands of the companion bridge.
helix_library(helix_commands_mobile SOURCES mobile.cpp
  DEPS helix_bridge helix_mdns helix_watcher_app helix_vault helix_desktop helix_base)
