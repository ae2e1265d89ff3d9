# A loopback Bitget that checks signatures and the passphrase as the venue
# does.
helix_library(helix_fake_bitget SOURCES fake_bitget.cpp DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_bitget PUBLIC ${CMAKE_SOURCE_DIR}/tests)
