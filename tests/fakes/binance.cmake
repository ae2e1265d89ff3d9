# A loopback Binance that checks key, time window and signature as the
# venue does.
helix_library(helix_fake_binance GLOB "fake_binance*.cpp" DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_binance PUBLIC ${CMAKE_SOURCE_DIR}/tests)
