# The registry builds Bitget (API key, secret, passphrase; keyless).
target_link_libraries(helix_registry PUBLIC helix_broker_bitget)
