# A loopback OKX that checks signatures, passphrase and the demo header as
# the venue does.
helix_library(helix_fake_okx SOURCES fake_okx.cpp DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_okx PUBLIC ${CMAKE_SOURCE_DIR}/tests)
