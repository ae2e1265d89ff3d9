# Live market data: the envelope and its hand-off to the companion bridge's
# bus, the order books, the WebSocket feed framework, the venue feeds (one
# source file each) and the polling feed.
helix_library(helix_ws SOURCES ../bridge/mod.cpp ../bridge/bus_wait.cpp GLOB "*.cpp" UNITY
  DEPS helix_registry helix_web3 helix_net helix_desktop helix_ids helix_base simdjson::simdjson PkgConfig::ICU)
