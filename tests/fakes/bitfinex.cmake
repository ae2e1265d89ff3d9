# A loopback Bitfinex that checks key, nonce and signature as the venue does.
helix_library(helix_fake_bitfinex GLOB "fake_bitfinex*.cpp" DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_bitfinex PUBLIC ${CMAKE_SOURCE_DIR}/tests)
