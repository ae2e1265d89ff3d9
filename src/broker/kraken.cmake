# The Kraken spot adapter.
helix_library(helix_broker_kraken GLOB "kraken*.cpp" DEPS helix_broker_rest helix_broker helix_crypto helix_net helix_base)
