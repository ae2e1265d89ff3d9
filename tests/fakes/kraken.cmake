# A loopback Kraken that checks API-Sign, the key and the growing nonce as
# the venue does.
helix_library(helix_fake_kraken GLOB "fake_kraken*.cpp" DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_kraken PUBLIC ${CMAKE_SOURCE_DIR}/tests)
