# Loopback stand-ins for the chains' JSON-RPC nodes, the pool venues played on
# them, and the Hyperliquid exchange endpoint.
helix_library(helix_fake_chain GLOB "fake_rpc*.cpp" "fake_amm*.cpp" "fake_hyperliquid*.cpp" UNITY
  DEPS helix_fakes helix_server helix_web3 helix_evm helix_base)
target_include_directories(helix_fake_chain PUBLIC ${CMAKE_SOURCE_DIR}/tests)
