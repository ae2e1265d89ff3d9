# A loopback Coinbase that checks JWTs and bearer tokens.
helix_library(helix_fake_coinbase GLOB "fake_coinbase*.cpp" DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_coinbase PUBLIC ${CMAKE_SOURCE_DIR}/tests)
