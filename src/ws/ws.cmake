# Live market data: the envelope and its hand-off to the companion bridge's
# bus, the order books, the WebSocket feed framework, the venue feeds (one
# source file each) and the polling feed.
#
# Compiled one by one, not in a batch: in one unit with the rest, g++ stops
# inlining the member-name comparisons and number readers of each frame
# (memcmp and out-of-line operator== calls), and a program that links one
# feed links the whole batch, which costs the feeds' hot path more than the
# batch saves the build.
helix_library(helix_ws SOURCES ../bridge/mod.cpp ../bridge/bus_wait.cpp GLOB "*.cpp"
  DEPS helix_registry helix_web3 helix_net helix_desktop helix_ids helix_base simdjson::simdjson PkgConfig::ICU)
