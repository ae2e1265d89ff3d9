# The OKX adapter: pure parts, against the loopback venue, and end to end
# through the commands and the registry.
helix_test(broker_okx INTO broker_venues GLOB "okx*_test.cpp"
  DEPS helix_broker_okx helix_fake_okx helix_venue_fixture helix_commands_market
  helix_core helix_fake_adapter helix_fakes helix_net helix_crypto helix_base)
