# The registry builds Hyperliquid (no keys: the approved agent is looked up
# by the adapter on every call).
target_link_libraries(helix_registry PUBLIC helix_broker_hyperliquid)
