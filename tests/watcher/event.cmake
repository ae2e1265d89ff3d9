# The event rule loop against the language-model fakes, the fake venues and
# the rebalancing commands.
helix_test(watcher_event GLOB "event*_test.cpp"
  DEPS helix_watcher_event helix_core helix_fake_adapter helix_fake_providers)
