helix_test(commands_market GLOB "broker*_test.cpp" "instruments*_test.cpp" "exchange*_test.cpp"
  UNITY UNITY_SKIP "exchange*_test.cpp"
  DEPS helix_commands_market helix_core helix_fake_adapter)
