# Uniswap and PancakeSwap quoting, transactions and pool discovery against the real
# contracts on a local node that the tests start themselves.
helix_test(chain GLOB "*_test.cpp" UNITY
  DEPS helix_core helix_fakes helix_local_chain helix_dex helix_web3 helix_evm helix_base)
