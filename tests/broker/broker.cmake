helix_test(broker GLOB "*_test.cpp" DEPS helix_broker helix_fake_adapter helix_base)
