# The event rule loop against the language-model fakes, the fake venues and
# the rebalancing commands; and the firing of every kind of rule against a
# loopback venue, since the event loop is the one that needs the assistant.
helix_test(watcher_event GLOB "event*_test.cpp" "firing*_test.cpp"
  DEPS helix_watcher_event helix_core helix_fake_adapter helix_fake_providers helix_fake_kraken helix_broker_kraken)
