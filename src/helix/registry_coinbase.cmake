# The registry builds Coinbase (API key, sign-in token set, keyless).
target_link_libraries(helix_registry PUBLIC helix_broker_coinbase helix_exchange_oauth)
