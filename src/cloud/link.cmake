# The cloud link's tasks: device announcement, heartbeat and the execute relay.
helix_library(helix_cloud_link SOURCES device.cpp exec_ws.cpp exec_frame.cpp
  DEPS helix_cloud helix_commands_market helix_watcher_loops helix_mdns helix_sync helix_base)
