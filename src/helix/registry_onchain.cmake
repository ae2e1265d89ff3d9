# The registry builds the on-chain quote venues (no keys: the OKX DEX quote
# client reads its own credentials).
target_link_libraries(helix_registry PUBLIC helix_broker_onchain)
