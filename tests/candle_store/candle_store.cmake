helix_test(candle_store GLOB "*_test.cpp" DEPS helix_candle_store helix_desktop helix_base)
