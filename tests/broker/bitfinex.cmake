# The Bitfinex adapter: pure parts, against the loopback venue, and end to
# end through the commands and the registry.
helix_test(broker_bitfinex INTO broker_venues GLOB "bitfinex*_test.cpp"
  DEPS helix_broker_bitfinex helix_fake_bitfinex helix_venue_fixture helix_commands_market
  helix_core helix_fake_adapter helix_fakes helix_net helix_crypto helix_base)
