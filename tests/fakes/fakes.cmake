# Loopback fake servers that every venue, chain, provider and relay test uses.
# Other fakes in this folder (adapters, chains) declare their own libraries.
helix_library(helix_fakes GLOB "fake_server*.cpp" "test_ca*.cpp" UNITY
  DEPS helix_server helix_net helix_crypto helix_base GTest::gtest)
target_include_directories(helix_fakes PUBLIC ${CMAKE_SOURCE_DIR}/tests)
