# The Hyperliquid adapter: pure parts, against the loopback info and
# exchange endpoints, and end to end through the commands and the registry.
helix_test(broker_hyperliquid INTO broker_venues GLOB "hyperliquid*_test.cpp"
  DEPS helix_broker_hyperliquid helix_fake_chain helix_venue_fixture helix_commands_market
  helix_core helix_fake_adapter helix_fakes helix_web3 helix_evm helix_vault helix_net helix_crypto helix_base)
