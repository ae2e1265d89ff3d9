# The registry builds Bitstamp (API key and secret, keyless market data).
target_link_libraries(helix_registry PUBLIC helix_broker_bitstamp)
