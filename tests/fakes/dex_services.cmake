# Loopback Definitive, SushiSwap, OKX DEX (recomputing its HMAC) and
# GeckoTerminal services.
helix_library(helix_fake_dex_services SOURCES fake_dex_services.cpp
  DEPS helix_fakes helix_dex_services helix_evm helix_crypto helix_base)
target_include_directories(helix_fake_dex_services PUBLIC ${CMAKE_SOURCE_DIR}/tests)
