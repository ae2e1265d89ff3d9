# A loopback Bitstamp that checks key, nonce, time and signature as the venue
# does.
helix_library(helix_fake_bitstamp GLOB "fake_bitstamp*.cpp" DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_bitstamp PUBLIC ${CMAKE_SOURCE_DIR}/tests)
