# Loopback fake servers that every venue, chain, provider and relay test uses.
helix_library(helix_fakes GLOB "*.cpp" DEPS helix_net helix_crypto helix_base GTest::gtest)
target_include_directories(helix_fakes PUBLIC ${CMAKE_SOURCE_DIR}/tests)
