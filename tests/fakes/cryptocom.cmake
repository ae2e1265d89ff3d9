# A loopback Crypto.com Exchange that checks key, nonce and signature as the
# venue does.
helix_library(helix_fake_cryptocom GLOB "fake_cryptocom*.cpp" DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_cryptocom PUBLIC ${CMAKE_SOURCE_DIR}/tests)
