# Venue identifiers and the venue error, used by nearly everything; the
# registry above them, which builds adapters and so links the venues.
helix_library(helix_ids GLOB "platform*.cpp" "error*.cpp")
helix_library(helix_registry GLOB "registry*.cpp" "venues*.cpp"
  DEPS helix_ids helix_vault helix_watcher_app helix_broker helix_broker_okx helix_web3)
