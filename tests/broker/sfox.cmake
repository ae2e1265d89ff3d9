# The sFOX adapter: pure parts, against the loopback venue in both
# environments, and end to end through the commands and the registry.
helix_test(broker_sfox INTO broker_venues GLOB "sfox*_test.cpp"
  DEPS helix_broker_sfox helix_fake_sfox helix_venue_fixture helix_commands_market
  helix_core helix_fake_adapter helix_fakes helix_net helix_base)
