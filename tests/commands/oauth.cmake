# The sign-in commands end to end: the loopback token service, the listener,
# the keychain and a loopback Coinbase behind the registry.
helix_test(commands_oauth GLOB "oauth*_test.cpp"
  DEPS helix_commands_oauth helix_core helix_broker_coinbase helix_fake_coinbase helix_fake_oauth helix_fakes helix_base)
