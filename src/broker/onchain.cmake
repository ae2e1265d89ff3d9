# The read-only on-chain quote venues: the OKX DEX and Definitive
# aggregators, the Uniswap and SushiSwap pools, and the Aero, Pharaoh and
# PancakeSwap routers, with what they share (pair reading, the quote book,
# where their requests go).
helix_library(helix_broker_onchain GLOB "onchain*.cpp" "okx_dex*.cpp" "definitive*.cpp" "dex.cpp" "routed_dex*.cpp" UNITY
  DEPS helix_broker helix_dex_services helix_dex helix_web3 helix_evm helix_asio helix_base)
