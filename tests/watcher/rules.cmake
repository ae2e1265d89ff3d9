helix_test(watcher_rules GLOB "rule*_test.cpp" "types*_test.cpp" UNITY UNITY_SKIP "rule_json*_test.cpp" DEPS helix_rules)
