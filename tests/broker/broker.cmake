helix_test(broker GLOB "*_test.cpp" UNITY DEPS helix_broker helix_fake_adapter helix_base)
