# The registry builds Kraken (API keys, keyless market data).
target_link_libraries(helix_registry PUBLIC helix_broker_kraken)
