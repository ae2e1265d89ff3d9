helix_test(broker GLOB "*_test.cpp" UNITY
  DEPS helix_broker helix_broker_rest helix_fake_adapter helix_venue_fixture helix_fakes helix_net helix_crypto helix_base)
