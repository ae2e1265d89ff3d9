# The DEX service clients: Definitive orders, the SushiSwap swap API, OKX DEX
# aggregator quotes and GeckoTerminal candles.
helix_library(helix_dex_services GLOB "dex_service*.cpp" "definitive*.cpp" "sushi*.cpp" "okx_dex*.cpp"
  "geckoterminal*.cpp" UNITY
  DEPS helix_dex helix_web3 helix_evm helix_vault helix_net helix_asio helix_crypto helix_base)
