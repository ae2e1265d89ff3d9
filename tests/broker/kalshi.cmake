# The Kalshi client, event contracts and margin perpetuals: pure parts,
# against the loopback Kalshi, and end to end through the commands and the
# registry.
helix_test(broker_kalshi INTO broker_venues GLOB "kalshi*_test.cpp" NO_UNITY
  DEPS helix_broker_kalshi helix_fake_kalshi helix_venue_fixture helix_commands_market
  helix_core helix_fake_adapter helix_fakes helix_net helix_crypto helix_base)
