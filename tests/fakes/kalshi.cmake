# A loopback Kalshi (trade or margin API) that checks key id, timestamp and
# the RSA-PSS signature as the venue does.
helix_library(helix_fake_kalshi GLOB "fake_kalshi*.cpp" DEPS helix_fakes helix_crypto helix_base)
target_include_directories(helix_fake_kalshi PUBLIC ${CMAKE_SOURCE_DIR}/tests)
