# The Kalshi client with its event contracts, and the margin perpetuals
# adapter that wraps it.
helix_library(helix_broker_kalshi GLOB "kalshi*.cpp"
  DEPS helix_broker_rest helix_broker helix_crypto helix_net helix_base PkgConfig::ICU)
