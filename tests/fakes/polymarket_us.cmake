# A loopback Polymarket US (public gateway and trading API) that checks the
# Ed25519 signature as the venue does.
helix_library(helix_fake_polymarket_us GLOB "fake_polymarket_us*.cpp" DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_polymarket_us PUBLIC ${CMAKE_SOURCE_DIR}/tests)
