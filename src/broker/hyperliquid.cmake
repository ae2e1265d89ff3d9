# The Hyperliquid adapter: information reads with their cache, and orders
# signed by the approved agent through web3's exchange endpoint.
helix_library(helix_broker_hyperliquid GLOB "hyperliquid*.cpp"
  DEPS helix_broker_rest helix_broker helix_web3 helix_net helix_asio helix_base)
