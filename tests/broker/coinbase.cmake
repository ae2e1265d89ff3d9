# The Coinbase adapter: pure parts, against the loopback venue, and end to
# end through the commands and the registry.
helix_test(broker_coinbase INTO broker_venues GLOB "coinbase*_test.cpp"
  DEPS helix_broker_coinbase helix_exchange_oauth helix_fake_coinbase helix_venue_fixture helix_commands_market
  helix_core helix_fake_adapter helix_fakes helix_net helix_crypto helix_base)
