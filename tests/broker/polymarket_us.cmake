# The Polymarket US adapter: pure parts, against the loopback gateway and
# trading API, and end to end through the commands and the registry.
helix_test(broker_polymarket_us INTO broker_venues GLOB "polymarket_us*_test.cpp" NO_UNITY
  DEPS helix_broker_polymarket_us helix_fake_polymarket_us helix_venue_fixture helix_commands_market
  helix_core helix_fake_adapter helix_fakes helix_net helix_crypto helix_base)
