# The Crypto.com adapter: pure parts, against the loopback venue, and end to
# end through the commands and the registry.
helix_test(broker_cryptocom GLOB "cryptocom*_test.cpp"
  DEPS helix_broker_cryptocom helix_fake_cryptocom helix_venue_fixture helix_commands_market
  helix_core helix_fake_adapter helix_fakes helix_net helix_crypto helix_base)
# Records are written as partial braced lists in the tables (its own
# executable for that reason).
target_compile_options(test_broker_cryptocom PRIVATE -Wno-missing-field-initializers)
