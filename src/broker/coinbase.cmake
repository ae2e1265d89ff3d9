# The Coinbase Advanced Trade adapter.
helix_library(helix_broker_coinbase GLOB "coinbase*.cpp" DEPS helix_broker_rest helix_broker helix_crypto helix_net helix_base)
