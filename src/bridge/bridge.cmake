# The companion bridge: server, live stream, market feed, advertisement and
# pairing token. Its quote cache and bus (mod.cpp) are compiled into the
# live feeds' library, which publishes into them.
helix_library(helix_bridge SOURCES server.cpp server_rules.cpp server_payloads.cpp stream.cpp stream_frames.cpp feed.cpp mdns.cpp token.cpp start.cpp UNITY
  DEPS helix_ws helix_server helix_commands_market helix_commands_app helix_watcher_loops helix_sync_snapshot
  helix_mdns helix_registry helix_vault helix_crypto helix_desktop helix_base PkgConfig::ICU OpenSSL::Crypto)
