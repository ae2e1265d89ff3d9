# The rule loops against the real adapters of several venues on their
# loopback fakes, fed values that do not read.
helix_test(watcher_unreadable GLOB "unreadable*_test.cpp"
  DEPS helix_watcher_loops helix_commands_market helix_core helix_fake_adapter
  helix_broker_kraken helix_broker_okx helix_broker_coinbase helix_broker_kalshi
  helix_fake_kraken helix_fake_okx helix_fake_coinbase helix_fake_kalshi helix_fakes helix_net helix_crypto helix_base)
