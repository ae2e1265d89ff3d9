# The shared framework's tests; each venue adapter's tests have a fragment
# of their own (tests/broker/<venue>.cmake).
helix_test(broker GLOB "adapter*_test.cpp" "example*_test.cpp" "fake_feed*_test.cpp" "perp_roi*_test.cpp"
  "records*_test.cpp" "rest*_test.cpp" "order_value*_test.cpp" "order_gate*_test.cpp" UNITY
  DEPS helix_order_value helix_broker helix_broker_rest helix_fake_adapter helix_venue_fixture helix_fakes helix_net helix_crypto helix_base)
