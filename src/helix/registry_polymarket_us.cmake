# The registry builds Polymarket US (optional key id and Ed25519 secret).
target_link_libraries(helix_registry PUBLIC helix_broker_polymarket_us)
