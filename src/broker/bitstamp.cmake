# The Bitstamp spot adapter.
helix_library(helix_broker_bitstamp GLOB "bitstamp*.cpp" DEPS helix_broker_rest helix_broker helix_crypto helix_net helix_base)
