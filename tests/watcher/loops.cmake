helix_test(watcher_loops GLOB "store*_test.cpp" "executor*_test.cpp" "commands_rules*_test.cpp" "indicator*_test.cpp"
  "price*_test.cpp" "limit_swap*_test.cpp" "schedule*_test.cpp" "spread*_test.cpp" "venue_pairs*_test.cpp" "pnl*_test.cpp" "setup*_test.cpp"
  UNITY
  DEPS helix_watcher_loops helix_commands_rules helix_commands_market helix_core helix_fake_adapter)
