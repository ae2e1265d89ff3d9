# The DEX venue modules: Uniswap routes, quotes and transactions, and pool
# discovery with spot prices, and the Aero, Pharaoh and PancakeSwap routes.
helix_library(helix_dex GLOB "uniswap*.cpp" "pools*.cpp" "routing*.cpp" "aero*.cpp" "pharaoh*.cpp" "pancake*.cpp" UNITY
  DEPS helix_web3 helix_evm helix_net helix_asio helix_crypto helix_base)
