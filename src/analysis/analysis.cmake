# The contract analysis: catalogue, configuration, quota, cache, matching,
# the consensus model and the odds service.
helix_library(helix_analysis GLOB "*.cpp" "matching/*.cpp" "odds/*.cpp" "market_data/*.cpp" UNITY
  DEPS helix_broker_kalshi helix_broker_polymarket_us helix_broker_rest helix_vault helix_desktop helix_net
  helix_base PkgConfig::ICU)
