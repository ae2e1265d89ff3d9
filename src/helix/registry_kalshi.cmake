# The registry builds Kalshi's event contracts and margin perpetuals (key id
# and RSA private key).
target_link_libraries(helix_registry PUBLIC helix_broker_kalshi)
