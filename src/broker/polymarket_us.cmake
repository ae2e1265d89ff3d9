# The Polymarket US adapter (public gateway, Ed25519 signed trading API).
helix_library(helix_broker_polymarket_us GLOB "polymarket_us*.cpp"
  DEPS helix_broker_rest helix_broker helix_crypto helix_net helix_base)
