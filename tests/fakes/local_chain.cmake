# The local EVM node with the real Uniswap and PancakeSwap contracts (tests/chain's npm
# packages, installed by scripts/setup).
helix_library(helix_local_chain SOURCES local_chain.cpp
  DEPS helix_dex helix_web3 helix_evm helix_net helix_asio helix_crypto helix_base)
target_include_directories(helix_local_chain PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(helix_local_chain PRIVATE HELIX_CHAIN_PACKAGES="${CMAKE_SOURCE_DIR}/tests/chain/node_modules")
