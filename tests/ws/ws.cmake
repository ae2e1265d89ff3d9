# Several feed tests share frame names (kTicker, kSnapshot...), so those are
# compiled one by one; the rest share a batch.
helix_test(ws DEPS helix_core helix_ws helix_fakes helix_fake_adapter
  UNITY_SKIP "cryptocom_test.cpp" "feed_test.cpp" "kraken_test.cpp" "okx_test.cpp" "sfox_test.cpp")
